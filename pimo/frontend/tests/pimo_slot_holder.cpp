// A test helper that holds an instance-table slot as a running copy of the
// main program would, until told to go. It prints "number N" once it holds
// its slot, then answers one line per command read from standard input:
//   port N      SetPort(N)                  -> "ok"
//   twice       PortInUseTwice              -> 1 or 0
//   register    RegisterSyncMessage(pid)    -> the message number
//   self        SendToSelf(7, 8)            -> the answer
//   others      SendToOthers(7, 8)          -> the result
//   lowest      IsLowestInstance            -> 1 or 0
//   slotport I  GetSlotPort(I)              -> the port
//   remove P... RemovePortsInUse(P...)      -> the ports left
// End of input or "quit" frees the slot and ends it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pimo/frontend/InstanceTable.h"

int main()
{
    vemo::pimo::CInstanceTable table;
    std::cout << "number " << table.GetInstanceNumber() << (table.IsTooMany() ? " too many" : "") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") {
            break;
        } else if (command == "port") {
            int port = 0;
            words >> port;
            table.SetPort(port);
            std::cout << "ok" << std::endl;
        } else if (command == "twice") {
            std::cout << table.PortInUseTwice() << std::endl;
        } else if (command == "register") {
            std::cout << table.RegisterSyncMessage(static_cast<std::int32_t>(::getpid())) << std::endl;
        } else if (command == "self") {
            std::cout << table.SendToSelf(7, 8) << std::endl;
        } else if (command == "others") {
            std::cout << table.SendToOthers(7, 8) << std::endl;
        } else if (command == "lowest") {
            std::cout << table.IsLowestInstance() << std::endl;
        } else if (command == "slotport") {
            int index = 0;
            words >> index;
            std::cout << table.GetSlotPort(index) << std::endl;
        } else if (command == "remove") {
            std::vector<int> ports;
            for (int port = 0; words >> port;) {
                ports.push_back(port);
            }
            table.RemovePortsInUse(ports);
            for (int port : ports) {
                std::cout << port << ' ';
            }
            std::cout << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
