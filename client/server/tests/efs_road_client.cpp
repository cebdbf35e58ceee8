// A client program of the EFS road for the tests across processes: the
// client library in server mode on the phone of port COMn, its EFS client
// reached through the context table and the C functions.
//
//   efs-road-client N COMMAND...
//
// Commands (arguments separated by ':'), each answered by one line,
// "<command> ok" or "<command> fail <error text>":
//   write:LOCAL:PHONE, read:PHONE:LOCAL, mkdir:FOLDER, delete:FILE
//     the EFS client's own operations;
//   rmtree:FOLDER, prlget:NAM:FILE, prlput:NAM:FILE, cefs:FILE
//     SARN_EfsRmTree, SARN_DownloadPRL, SARN_UploadPRL, SARN_CreateCEFS
//     (the text from SARN_EFS_GetErrorInfo);
//   cefsclass:FILE:PAGES
//     the EFS client's CreateCEFS with only the EFS2 data image and PAGES
//     pages per block;
//   list:FOLDER
//     one line "entry NAME TYPE MASK BUFFERING CLEANUP DATE SIZE" per call
//     of the listing callback, then "list ok RECORDS CALLS" with the
//     records appended to the array and the callback's calls;
//   reenter:FOLDER
//     lists with a callback that calls SARN_EfsRmTree(FOLDER) on the first
//     entry: "reenter ok <that call's result>";
//   unsupported
//     the four operations that are not implemented: one line each.
//
// It first says "connected" (or "failed" and ends with 2). With
// EFS_ROAD_OPEN_ONLY set it opens the port without waiting for a phone and
// says "opened <the EFS client's error text>" instead, whatever its
// connection found.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/sarn/sarn.h"
#include "client/server/EFS.h"
#include "client/viaserver/Sarn_ResourceManager.h"

namespace {

void say(std::string line)
{
    for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
        line.replace(at, 1, " | ");
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<std::string> split(const std::string& command)
{
    std::vector<std::string> parts;
    std::stringstream stream(command);
    for (std::string part; std::getline(stream, part, ':');) {
        parts.push_back(part);
    }
    return parts;
}

int g_calls = 0;
const char* g_reenterFolder = nullptr;
int g_reentered = -1;

unsigned char listed(const char* name, uint8_t type, uint16_t mask, uint8_t buffering, uint8_t cleanup, uint32_t date,
    uint32_t size, void* context)
{
    ++g_calls;
    if (g_reenterFolder != nullptr) {
        if (g_reentered < 0) {
            g_reentered = SARN_EfsRmTree(static_cast<SarnContextHandle>(context), g_reenterFolder);
        }
        return 0;
    }
    say("entry " + std::string(name) + " " + std::to_string(type) + " " + std::to_string(mask) + " "
        + std::to_string(buffering) + " " + std::to_string(cleanup) + " " + std::to_string(date) + " "
        + std::to_string(size));
    return 0;
}

std::string sarnError(SarnContextHandle handle)
{
    SarnBool error = 9;
    char text[512] = "(none)";
    SARN_EFS_GetErrorInfo(handle, &error, text, sizeof text);
    return std::string(text);
}

std::string classError(EFS& efs)
{
    bool error = false;
    std::string text;
    efs.GetErrorInfo(error, text);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: efs-road-client PORT COMMAND...\n");
        return 2;
    }
    SARN_SetServerMode(1);
    const bool openOnly = std::getenv("EFS_ROAD_OPEN_ONLY") != nullptr;
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const SarnContextHandle handle = openOnly ? SARN_OpenPhonePort(port) : SARN_OpenPhonePortWithWait(port, 60000);
    EFS* efs = handle != nullptr ? Sarn_ResourceManager::GetEFS(handle) : nullptr;
    if (efs == nullptr || (!openOnly && !efs->isConnected())) {
        say("failed");
        return 2;
    }
    SARN_ConfigureCallBacks(handle, listed, nullptr, nullptr);
    say(openOnly ? "opened " + classError(*efs) : std::string("connected"));
    for (int i = 2; i < argc; ++i) {
        const std::vector<std::string> a = split(argv[i]);
        const std::string& op = a.at(0);
        const auto arg = [&a](std::size_t n) { return n < a.size() ? a[n].c_str() : ""; };
        // The error is read after the operation: `ok` first, then `failure`.
        bool ok = false;
        const auto report = [&op, &ok](const auto& failure) { say(op + (ok ? " ok" : " fail " + failure())); };
        const auto ofClass = [&efs] { return classError(*efs); };
        const auto ofSarn = [handle] { return sarnError(handle); };
        if (op == "write") {
            ok = efs->EfsWrite(arg(1), arg(2));
            report(ofClass);
        } else if (op == "read") {
            ok = efs->EfsRead(arg(1), arg(2));
            report(ofClass);
        } else if (op == "mkdir") {
            ok = efs->EfsMkDir(arg(1));
            report(ofClass);
        } else if (op == "delete") {
            ok = efs->EfsDelete(arg(1));
            report(ofClass);
        } else if (op == "rmtree") {
            ok = SARN_EfsRmTree(handle, arg(1)) == 1;
            report(ofSarn);
        } else if (op == "prlget") {
            ok = SARN_DownloadPRL(handle, static_cast<int16_t>(std::atoi(arg(1))), arg(2)) == 1;
            report(ofSarn);
        } else if (op == "prlput") {
            ok = SARN_UploadPRL(handle, static_cast<int16_t>(std::atoi(arg(1))), arg(2)) == 1;
            report(ofSarn);
        } else if (op == "cefs") {
            ok = SARN_CreateCEFS(handle, arg(1)) == 1;
            report(ofSarn);
        } else if (op == "cefsclass") {
            ok = efs->CreateCEFS("", "", "", arg(1), "", 0, std::atoi(arg(2)), 0, 0);
            report(ofClass);
        } else if (op == "list" || op == "reenter") {
            std::vector<EfsDirItem> items;
            g_calls = 0;
            g_reenterFolder = op == "reenter" ? arg(1) : nullptr;
            ok = efs->EfsDirectory(op == "list" ? arg(1) : "/", &items);
            if (ok && op == "list") {
                say("list ok " + std::to_string(items.size()) + " " + std::to_string(g_calls));
            } else if (ok) {
                say("reenter ok " + std::to_string(g_reentered));
            } else {
                report(ofClass);
            }
            g_reenterFolder = nullptr;
        } else if (op == "unsupported") {
            EfsDirItem item{};
            bool same = true;
            efs->EfsSetPermissions("/a", &item);
            say(classError(*efs));
            efs->EfsBackupDir("b", "/a");
            say(classError(*efs));
            efs->EfsRestoreDir("b", "/a");
            say(classError(*efs));
            const bool verified = efs->EfsVerify("/a", "b", &same);
            say(classError(*efs) + (verified || !same ? " changed" : ""));
        } else {
            say(op + " unknown");
        }
    }
    SARN_ClosePhonePort(handle);
    return 0;
}
