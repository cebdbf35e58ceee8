// vemo-controlhost as a user of the controls meets it, offscreen, against
// vemo-server with two simulated phones: a client list and an object list
// bound with StartupEx follow clients that come and go, show the server's
// phones and ports as vemo-phones lists them, open the client's properties,
// draw themselves, and leave no agent in the server, neither after
// Shutdown nor after their container is killed; the server chooser, the
// phone-server composite and the port view follow the server too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "com/rpc/tests/test_processes.h"
#include "controls/host/command_words.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace vemo::controls::host::test {
namespace {

using namespace std::chrono_literals;
using com::rpc::test::Child;
using com::rpc::test::ChildEnvironment;
using com::rpc::test::spawn;

constexpr const char* kClients = "OrvelUITools.OrvelClientList.1#1";
constexpr const char* kObjects = "OrvelUITools.OrvelObjectList.1#1";
constexpr const char* kPhones = "OrvelUITools.OrvelPhoneList.1#1";
constexpr const char* kPhones2 = "OrvelUITools.OrvelPhoneList.1#2";

// A running container: commands in, lines out.
class Host {
public:
    explicit Host(std::vector<std::string> arguments)
        : child_(com::rpc::test::spawnWithInput(arguments))
    {
    }
    ~Host()
    {
        if (child_.pid > 0 && ::kill(child_.pid, 0) == 0) {
            ::kill(child_.pid, SIGKILL);
            child_.wait();
        }
    }
    // Sends `command` and reads lines until one starts with `answer`; the
    // lines read on the way are kept. "" when none comes in time.
    std::string ask(const std::string& command, const std::string& answer)
    {
        EXPECT_TRUE(child_.writeLine(command)) << command;
        return until(answer);
    }
    std::string until(const std::string& start, std::chrono::milliseconds bound = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::string line = child_.readLine(left);
            if (line.empty()) {
                break;
            }
            seen.push_back(line);
            if (line.starts_with(start)) {
                return line;
            }
        }
        return {};
    }
    // The lines an answer of many lines gave, up to its closing line.
    std::vector<std::string> collect(const std::string& command, const std::string& prefix, const std::string& last)
    {
        const std::size_t from = seen.size();
        const std::string closing = ask(command, last);
        EXPECT_FALSE(closing.empty()) << command;
        std::vector<std::string> lines;
        for (std::size_t i = from; i < seen.size(); ++i) {
            if (seen[i].starts_with(prefix)) {
                lines.push_back(seen[i]);
            }
        }
        return lines;
    }
    // The agents the server lists, through the container's own agent.
    std::size_t agents()
    {
        const std::string line = ask("count $counter 8", "count ");
        EXPECT_TRUE(line.starts_with("count 00000000 ")) << line;
        return line.size() > 15 ? std::stoul(line.substr(15)) : 0;
    }
    Child& child() { return child_; }
    std::vector<std::string> seen;

private:
    Child child_;
};

class ControlHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN); // a container that ended refuses input
        com::test::useStoreIn(folder_.path());
        // The host's wait for a server it started to run is 100 readings a
        // second apart, scaled: 30 s here, room for a loaded machine's
        // start (at 0.01 a server still starting after 1 s failed the
        // host's "server" with E_FAIL beside a ThreadSanitizer build).
        ChildEnvironment::serverRoad("0.3", folder_.path());
        ChildEnvironment::set("QT_QPA_PLATFORM", "offscreen");
        platform::RegistryStore::closeHives();
        ASSERT_EQ(server::PortConfigRegistry::CreateKey(server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, ORVELMARSHAL_PATH, JASSIK_PATH, VOBBIN_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
        for (int i = 0; i < 2; ++i) {
            sim::SimulatedPhoneOptions options;
            options.control = false;
            options.nv = sim::NvStore::defaults(0x1000 + i);
            auto started = sim::SimulatedPhone::start(std::move(options));
            ASSERT_TRUE(started.ok()) << started.error().message();
            ASSERT_EQ(server::PortConfigRegistry::AddPort((*started)->portName()), S_OK);
            phones_.push_back(std::move(*started));
        }
    }
    void TearDown() override
    {
        hosts_.clear();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && spawn({VEMO_SERVER_PATH, "--status"}).wait() == 0) {
            std::this_thread::sleep_for(20ms);
        }
        phones_.clear();
        platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }
    Host& host()
    {
        hosts_.push_back(std::make_unique<Host>(
            std::vector<std::string>{VEMO_CONTROLHOST_PATH, "--state", (folder_.path() / "host.state").string()}));
        return *hosts_.back();
    }
    // Width and height from a PNG file's header; (0, 0) when it is none.
    static std::pair<int, int> pngSize(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        unsigned char head[24] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') {
            return {0, 0};
        }
        auto be = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
        return {be(16), be(20)};
    }
    // The first column of the client list's rows.
    static std::multiset<std::string> clientRows(Host& host)
    {
        std::multiset<std::string> names;
        for (const auto& line : host.collect(std::string("rows ") + kClients, "row ", "rows ")) {
            // "row NAME INDEX PICTURE SELECTED TEXT TEXT": the first text.
            std::size_t at = 0;
            for (int field = 0; field < 5; ++field) {
                at = line.find(' ', at) + 1;
            }
            std::string why;
            const auto words = splitWords(line.substr(at));
            names.insert(words.empty() ? std::string() : words.front());
        }
        return names;
    }
    // The object list's items under each category node.
    static std::map<std::string, std::multiset<std::string>> tree(Host& host)
    {
        std::map<std::string, std::multiset<std::string>> under;
        std::string node;
        for (const auto& line : host.collect(std::string("items ") + kObjects, "item ", "items ")) {
            // "item NAME DEPTH PICTURE BOLD SELECTED TEXT"
            std::size_t at = 0;
            for (int field = 0; field < 2; ++field) {
                at = line.find(' ', at) + 1;
            }
            const int depth = line[at] - '0';
            for (int field = 2; field < 6; ++field) {
                at = line.find(' ', at) + 1;
            }
            const auto words = splitWords(line.substr(at));
            const std::string text = words.empty() ? std::string() : words.front();
            if (depth == 1) {
                node = text;
                under[node];
            } else if (depth == 2) {
                // A client's label is "NAME (Machine: MACHINE)": its name.
                under[node].insert(node == "Clients" ? text.substr(0, text.find(" (Machine: ")) : text);
            }
        }
        return under;
    }
    // Waits until `done` holds, reading the container's updates between
    // looks; false after the bound.
    static bool waitFor(Host& host, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            host.until("update", 500ms);
        }
        return true;
    }
    // A list's rows as texts: "PICTURE SELECTED TEXT|TEXT|...".
    static std::vector<std::string> rowTexts(Host& host, const std::string& name)
    {
        std::vector<std::string> rows;
        for (const auto& line : host.collect("rows " + name, "row " + name + " ", "rows " + name)) {
            const auto words = splitWords(line);
            std::string row;
            for (std::size_t i = 3; i < words.size(); ++i) {
                row += (i == 3 ? "" : i == 4 ? " " : i == 5 ? " " : "|") + words[i];
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The value a member of `name` gives ("result NAME MEMBER HRESULT VALUE").
    static std::string value(Host& host, const std::string& name, const std::string& member)
    {
        const std::string line = host.ask("call " + name + " " + member, "result " + name + " " + member);
        const auto words = splitWords(line);
        return words.size() >= 4 ? words[3] + (words.size() >= 5 ? " " + words[4] : std::string()) : line;
    }
    static std::vector<std::string> splitWords(const std::string& text)
    {
        std::string why;
        std::vector<std::string> texts;
        if (const auto words = splitCommand(text, why)) {
            for (const auto& word : *words) {
                texts.push_back(word.text);
            }
        }
        return texts;
    }
    void expectScreenshot(Host& host, const std::string& target, const std::string& file, const std::string& size)
    {
        // VEMO_TEST_SCREENSHOT_DIR keeps them for a look.
        const char* keep = std::getenv("VEMO_TEST_SCREENSHOT_DIR");
        const auto path = (keep != nullptr && keep[0] != '\0' ? std::filesystem::path(keep) : folder_.path()) / file;
        const std::string line = host.ask("screenshot " + target + " " + path.string(), "screenshot ");
        ASSERT_TRUE(line.starts_with("screenshot " + target + " ")) << line;
        // "screenshot TARGET FILE WxH COLOURS": more than one colour is drawn.
        const auto colours = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_GT(colours, 2) << line;
        // The file has the size the line gives (and the one asked for).
        const auto sizeEnd = line.rfind(' ');
        const std::string shown = line.substr(line.rfind(' ', sizeEnd - 1) + 1,
            sizeEnd - line.rfind(' ', sizeEnd - 1) - 1);
        if (!size.empty()) {
            EXPECT_EQ(shown, size) << line;
        }
        const auto [width, height] = pngSize(path);
        EXPECT_GT(width, 50);
        EXPECT_GT(height, 50);
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), shown);
    }

    com::test::TemporaryFolder folder_{"vemo-controlhost"};
    std::vector<std::unique_ptr<sim::SimulatedPhone>> phones_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

TEST_F(ControlHostTest, ListsFollowTheServerAndLeaveNoAgentBehind)
{
    Host& first = host();
    ASSERT_EQ(first.ask("server s localhost", "server "), "server s 00000000");
    ASSERT_TRUE(first.ask("agent counter $s", "agent ").starts_with("agent counter 00000000 "));
    const std::size_t agentsBefore = first.agents();
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelClientList.1", "hosted"), std::string("hosted ") + kClients);
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelObjectList.1", "hosted"), std::string("hosted ") + kObjects);
    EXPECT_EQ(first.ask(std::string("call ") + kClients + " StartupEx $s", "result"),
        std::string("result ") + kClients + " StartupEx 00000000");
    EXPECT_EQ(first.ask(std::string("call ") + kObjects + " StartupEx $s", "result"),
        std::string("result ") + kObjects + " StartupEx 00000000");
    EXPECT_EQ(first.ask(std::string("call ") + kClients + " StartupEx $s", "result"),
        std::string("result ") + kClients + " StartupEx 80004005");
    EXPECT_EQ(first.agents(), agentsBefore + 2);

    // A client that stays (the server ends after its last client); then
    // vemo-phones, which registers, lists and leaves, and a second
    // container that comes and goes as a client.
    const std::string registered = first.ask("register me $s \"bench host\"", "registered");
    ASSERT_TRUE(registered.starts_with("registered me 00000000 ")) << registered;
    using Names = std::multiset<std::string>;
    auto shown = [&] { return std::pair{clientRows(first), tree(first)["Clients"]}; };
    ASSERT_TRUE(waitFor(first, [&] { return shown() == std::pair{Names{"bench host"}, Names{"bench host"}}; }));
    Child phones = spawn({VEMO_PHONES_PATH, "--wait", "2"});
    std::vector<std::string> listed;
    for (std::string line = phones.readLine(60s); !line.empty(); line = phones.readLine(30s)) {
        listed.push_back(line);
    }
    EXPECT_EQ(phones.wait(), 0);
    {
        Host& other = host();
        ASSERT_EQ(other.ask("server s localhost", "server "), "server s 00000000");
        ASSERT_TRUE(other.ask("register it $s \"second bench\"", "registered").starts_with("registered it 00000000 "));
        EXPECT_TRUE(waitFor(first, [&] {
            return shown() == std::pair{Names{"bench host", "second bench"}, Names{"bench host", "second bench"}};
        }));
        ASSERT_TRUE(other.ask("unregister it", "unregistered").starts_with("unregistered it 00000000"));
        EXPECT_TRUE(waitFor(first, [&] { return shown() == std::pair{Names{"bench host"}, Names{"bench host"}}; }));
        EXPECT_EQ(other.ask("quit", "bye"), "bye");
        EXPECT_EQ(other.child().wait(), 0);
    }

    // The tree's phones and ports are those vemo-phones listed.
    auto under = tree(first);
    EXPECT_EQ(under["Phones"].size(), 2u);
    ASSERT_EQ(under["Ports"].size(), 2u);
    for (const auto& phone : phones_) {
        const bool inTree = std::any_of(under["Ports"].begin(), under["Ports"].end(),
            [&](const std::string& text) { return text.find(phone->portName()) != std::string::npos; });
        const bool listedToo = std::any_of(listed.begin(), listed.end(),
            [&](const std::string& text) { return text.find(phone->portName()) != std::string::npos; });
        EXPECT_TRUE(inTree && listedToo) << phone->portName();
    }
    // vemo-phones' agent leaves the tree when its removal event arrives,
    // which may come after the clients' events.
    EXPECT_TRUE(waitFor(first, [&] { return tree(first)["Agents"].size() == agentsBefore + 2; })) << [&] {
        std::string names;
        auto now = tree(first); // the branch's texts live as long as the tree
        for (const auto& name : now["Agents"]) {
            names += " [" + name + "]";
        }
        return names;
    }();

    // Refresh, then the selected client's properties.
    EXPECT_EQ(first.ask(std::string("call ") + kClients + " RefreshDisplay", "result"),
        std::string("result ") + kClients + " RefreshDisplay 00000000");
    auto rows = first.collect(std::string("rows ") + kClients, "row ", "rows ");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("\"bench host\""), std::string::npos) << rows[0];
    first.ask(std::string("select ") + kClients + " 0", "done");
    EXPECT_EQ(first.ask(std::string("call ") + kClients + " ShowProperties", "dialog opened"),
        "dialog opened \"Client Properties\"");
    const auto controls = first.collect("controls", "control ", "controls ");
    EXPECT_NE(std::find(controls.begin(), controls.end(), "control 242 \"bench host\""), controls.end());
    expectScreenshot(first, "dialog", "client-properties.png", "");
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed \"Client Properties\" 1");
    EXPECT_EQ(first.until("result"), std::string("result ") + kClients + " ShowProperties 00000000");

    expectScreenshot(first, kClients, "client-list.png", "520x260");
    expectScreenshot(first, kObjects, "object-list.png", "520x260");

    EXPECT_EQ(first.ask(std::string("call ") + kClients + " Shutdown", "result"),
        std::string("result ") + kClients + " Shutdown 00000000");
    EXPECT_EQ(first.ask(std::string("call ") + kObjects + " Shutdown", "result"),
        std::string("result ") + kObjects + " Shutdown 00000000");
    EXPECT_EQ(first.agents(), agentsBefore);

    // A container killed with its lists bound: the server lets its agents go.
    Host& second = host();
    ASSERT_EQ(second.ask("server s localhost", "server "), "server s 00000000");
    second.ask("host OrvelUITools.OrvelClientList.1", "hosted");
    second.ask("host OrvelUITools.OrvelObjectList.1", "hosted");
    second.ask(std::string("call ") + kClients + " StartupEx $s", "result");
    second.ask(std::string("call ") + kObjects + " StartupEx $s", "result");
    EXPECT_EQ(first.agents(), agentsBefore + 2);
    ::kill(second.child().pid, SIGKILL);
    second.child().wait();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::size_t agentsNow = first.agents();
    while (agentsNow != agentsBefore && std::chrono::steady_clock::now() < deadline) {
        first.until("update", 200ms); // the lists' own updates pace the reading
        agentsNow = first.agents();
    }
    EXPECT_EQ(agentsNow, agentsBefore);

    EXPECT_EQ(first.ask("quit", "bye"), "bye");
    EXPECT_EQ(first.child().wait(), 0);
}

TEST_F(ControlHostTest, PhoneListsShowTheServersPhonesAndTheirProperties)
{
    Host& first = host();
    ASSERT_EQ(first.ask("server s localhost", "server "), "server s 00000000");
    ASSERT_TRUE(first.ask("register me $s \"bench host\"", "registered").starts_with("registered me 00000000 "));
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelPhoneList.1", "hosted"), std::string("hosted ") + kPhones);
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelPhoneList.1", "hosted"), std::string("hosted ") + kPhones2);
    EXPECT_EQ(first.ask(std::string("call ") + kPhones + " StartupEx $s", "result"),
        std::string("result ") + kPhones + " StartupEx 00000000");
    EXPECT_EQ(first.ask(std::string("call ") + kPhones2 + " StartupEx $s", "result"),
        std::string("result ") + kPhones2 + " StartupEx 00000000");

    // Both phones are listed once the server knows them, each with the ESN
    // it keeps ("%X") and its port.
    const auto listed = [&](const std::string& name) {
        const auto rows = rowTexts(first, name);
        if (rows.size() != 2) {
            return false;
        }
        for (std::size_t i = 0; i < phones_.size(); ++i) {
            char esn[16];
            std::snprintf(esn, sizeof esn, "%X", 0x1000u + static_cast<unsigned>(i));
            const bool found = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
                return row.find(std::string("|") + esn + "|") != std::string::npos
                    && row.ends_with("|" + phones_[i]->portName());
            });
            if (!found) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(waitFor(first, [&] { return listed(kPhones) && listed(kPhones2); })) << [&] {
        std::string shown;
        for (const auto& row : rowTexts(first, kPhones)) {
            shown += row + "\n";
        }
        return shown;
    }();
    EXPECT_EQ(value(first, kPhones, "GetItemCount"), "00000000 2");

    // The selected phone's texts are those of its row.
    ASSERT_EQ(first.ask(std::string("select ") + kPhones + " 1", "done"),
        std::string("done select ") + kPhones + " 00000000");
    const auto row = splitWords(first.collect(std::string("rows ") + kPhones, "row ", "rows ").at(1));
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(value(first, kPhones, "GetModelString"), "00000000 " + row[5]);
    EXPECT_EQ(value(first, kPhones, "GetPortName"), "00000000 " + row[9]);
    EXPECT_TRUE(value(first, kPhones, "GetBuildVersion").starts_with("00000000 "));
    const std::string selected = value(first, kPhones, "GetSelectedPhone");
    EXPECT_EQ(selected.substr(0, 9), "00000000 ");
    EXPECT_EQ(std::stoul(selected.substr(9)), std::stoul(row[6], nullptr, 16)) << selected;

    // A switch hides its column and shows it again.
    const auto width = [&](int column) {
        const auto lines = first.collect(std::string("columns ") + kPhones, "column ", "columns ");
        return splitWords(lines.at(static_cast<std::size_t>(column))).at(3);
    };
    EXPECT_EQ(first.ask(std::string("put ") + kPhones + " ShowESNLabel 0", "put"),
        std::string("put ") + kPhones + " ShowESNLabel 00000000");
    EXPECT_EQ(width(1), "0");
    EXPECT_EQ(value(first, kPhones, "ShowESNLabel"), "00000000 0");
    first.ask(std::string("put ") + kPhones + " ShowESNLabel 1", "put");
    EXPECT_EQ(width(1), "80");

    EXPECT_EQ(first.ask(std::string("enable ") + kPhones + " 0", "done"),
        std::string("done enable ") + kPhones + " 00000000");
    EXPECT_EQ(first.ask(std::string("enable ") + kPhones + " 1", "done"),
        std::string("done enable ") + kPhones + " 00000000");

    // F5 refreshes and says so.
    first.ask(std::string("key ") + kPhones + " f5", "done");
    EXPECT_TRUE(
        std::find(first.seen.begin(), first.seen.end(), std::string("notify ") + kPhones + " 2") != first.seen.end());

    // The properties window of the selected phone; the other list
    // refreshing meanwhile leaves it alone.
    first.ask(std::string("select ") + kPhones + " 0", "done");
    const auto shownRow = splitWords(first.collect(std::string("rows ") + kPhones, "row ", "rows ").at(0));
    EXPECT_EQ(first.ask(std::string("call ") + kPhones + " ShowProperties", "dialog opened"),
        "dialog opened \"Phone Properties\"");
    EXPECT_EQ(first.until("result"), std::string("result ") + kPhones + " ShowProperties 00000000");
    const auto fields = [&] {
        std::map<std::string, std::string> byId;
        for (const auto& line : first.collect("controls", "control ", "controls ")) {
            const auto words = splitWords(line);
            byId[words.at(1)] = words.size() > 2 ? words[2] : "";
        }
        return byId;
    };
    EXPECT_EQ(fields()["505"], shownRow.at(6));
    EXPECT_EQ(fields()["502"], shownRow.at(9));
    EXPECT_EQ(fields()["203"], "image:202:" + shownRow.at(3)); // the row's picture, large
    EXPECT_EQ(first.ask(std::string("call ") + kPhones2 + " RefreshDisplay", "result"),
        std::string("result ") + kPhones2 + " RefreshDisplay 00000000");
    EXPECT_EQ(fields()["505"], shownRow.at(6));
    EXPECT_EQ(value(first, kPhones, "GetItemCount"), "00000000 2");
    // A second request raises the open window instead of making another.
    EXPECT_EQ(first.ask(std::string("call ") + kPhones + " ShowProperties", "dialog raised"),
        "dialog raised \"Phone Properties\"");
    expectScreenshot(first, "dialog", "phone-properties.png", "");
    expectScreenshot(first, kPhones, "phone-list.png", "520x260");
    // In the container's design mode the list names itself over its rows.
    EXPECT_EQ(first.ask(std::string("usermode ") + kPhones + " 0", "usermode"),
        std::string("usermode ") + kPhones + " 0");
    expectScreenshot(first, kPhones, "phone-list-design.png", "520x260");
    first.ask(std::string("usermode ") + kPhones + " 1", "usermode");

    // Another client puts the phone into download mode: its row and its
    // window follow; closed, the window is not offered again.
    const auto portOf = [&](int row) {
        first.ask(std::string("select ") + kPhones + " " + std::to_string(row), "done");
        const std::string selected = value(first, kPhones, "GetSelectedPhone");
        return selected.substr(selected.rfind(' ') + 1);
    };
    const std::string port0 = portOf(0);
    const std::string port1 = portOf(1);
    Host& second = host();
    ASSERT_EQ(second.ask("server s localhost", "server "), "server s 00000000");
    EXPECT_EQ(second.ask("phone $s " + port0 + " mode 2", "phone "), "phone " + port0 + " mode 00000000");
    EXPECT_TRUE(waitFor(first, [&] {
        const auto rows = rowTexts(first, kPhones);
        return !rows.empty() && rows[0].find(" Ts/Mendle-XXX|*Download*|*Download*|*Download*|") != std::string::npos;
    })) << rowTexts(first, kPhones).at(0);
    EXPECT_TRUE(waitFor(first, [&] {
        auto shown = fields();
        return shown["501"] == "No Phone Connected" && shown["505"].empty() && shown["506"] == "* SOFTWARE DOWNLOAD *"
            && shown["517"] == "* SOFTWARE DOWNLOAD *";
    }));
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed \"Phone Properties\" 1");
    first.ask(std::string("select ") + kPhones + " 0", "done");
    EXPECT_EQ(first.ask(std::string("call ") + kPhones + " ShowProperties", "message"),
        "message \"Phone Properties Not Available\" "
        "\"Cannot display properties associated with a phone that is currently in download mode.\""); // one line
    EXPECT_EQ(first.ask("answer", "answered"), "answered");
    EXPECT_EQ(first.until("result"), std::string("result ") + kPhones + " ShowProperties 00000000");
    EXPECT_EQ(value(first, kPhones, "GetBuildVersion"), "00000000 "); // an empty text

    // A lock by the other client shows the padlock picture (the next one).
    const std::string unlocked = splitWords(rowTexts(first, kPhones).at(1)).at(0);
    EXPECT_EQ(std::stoi(unlocked) % 2, 0) << unlocked;
    EXPECT_EQ(second.ask("phone $s " + port1 + " lock", "phone "), "phone " + port1 + " lock 00000000");
    EXPECT_TRUE(waitFor(first,
        [&] { return splitWords(rowTexts(first, kPhones).at(1)).at(0) == std::to_string(std::stoi(unlocked) + 1); }));

    // An unplugged phone leaves both lists.
    ASSERT_TRUE(phones_[1]->unplug().ok());
    EXPECT_TRUE(
        waitFor(first, [&] { return rowTexts(first, kPhones).size() == 1 && rowTexts(first, kPhones2).size() == 1; }));
    EXPECT_TRUE(
        std::find(first.seen.begin(), first.seen.end(), std::string("notify ") + kPhones2 + " 2") != first.seen.end());
    EXPECT_EQ(value(first, kPhones, "GetItemCount"), "00000000 1");

    // The switches persist with the container's state.
    first.ask(std::string("put ") + kPhones + " ShowNumberLabel 0", "put");
    EXPECT_EQ(first.ask("quit", "bye"), "bye");
    EXPECT_EQ(first.child().wait(), 0);
    // The state file is its user's alone, whatever the umask.
    struct stat state { };
    ASSERT_EQ(::stat((folder_.path() / "host.state").c_str(), &state), 0);
    EXPECT_EQ(state.st_mode & 07777, 0600u);
    Host& again = host();
    ASSERT_EQ(again.ask("host OrvelUITools.OrvelPhoneList.1", "hosted"), std::string("hosted ") + kPhones);
    EXPECT_EQ(again.ask(std::string("call ") + kPhones + " Startup", "result"),
        std::string("result ") + kPhones + " Startup 00000000");
    const auto columns = again.collect(std::string("columns ") + kPhones, "column ", "columns ");
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(splitWords(columns[2]).at(3), "0") << columns[2];
    EXPECT_EQ(splitWords(columns[1]).at(3), "80") << columns[1];
    EXPECT_EQ(again.ask("quit", "bye"), "bye");
}

TEST_F(ControlHostTest, AStoppingServerEmptiesTheClientListAndRefillsTheObjectList)
{
    Host& first = host();
    // Bad lines are answered with an error and change nothing.
    for (const char* bad : {"bogus", "host /tmp/vobbin.so", "host Unregistered.Class.1", "\"open",
             "call OrvelUITools.OrvelClientList.1#1 Startup", "resize x 1 1", "count", "click 1"}) {
        EXPECT_TRUE(first.ask(bad, "error").starts_with("error ")) << bad;
    }
    // An over-long line is refused whole: its tail, "quit" after blanks,
    // does not run as a command of its own.
    EXPECT_EQ(first.ask("bogus " + std::string(70000, ' ') + "quit", "error"),
        "error a line longer than 65536 bytes is not read");
    EXPECT_EQ(first.ask("bogus", "error"), "error unknown command bogus");
    EXPECT_EQ(std::count(first.seen.begin(), first.seen.end(), "bye"), 0);
    ASSERT_EQ(first.ask("server s localhost", "server "), "server s 00000000");
    EXPECT_EQ(first.ask("host OrvelUITools.OrvelClientList.1", "hosted"), std::string("hosted ") + kClients);
    EXPECT_EQ(first.ask("host OrvelUITools.OrvelObjectList.1", "hosted"), std::string("hosted ") + kObjects);
    EXPECT_TRUE(first.ask(std::string("call ") + kClients + " NoSuchMember", "error").starts_with("error "));
    EXPECT_TRUE(first.ask(std::string("call ") + kClients + " StartupEx $nothing", "error").starts_with("error "));
    ASSERT_TRUE(first.ask("register me $s \"bench host\"", "registered").starts_with("registered me 00000000 "));
    EXPECT_TRUE(first.ask(std::string("call ") + kClients + " StartupEx $s", "result").ends_with(" 00000000"));
    EXPECT_TRUE(first.ask(std::string("call ") + kObjects + " StartupEx $s", "result").ends_with(" 00000000"));
    EXPECT_EQ(clientRows(first), std::multiset<std::string>{"bench host"});

    // The last client leaves: the server stops and says so first.
    ASSERT_TRUE(first.ask("unregister me", "unregistered").starts_with("unregistered me 00000000"));
    EXPECT_EQ(first.until(std::string("update ") + kClients + " rows 0"),
        std::string("update ") + kClients + " rows 0");
    const std::string refilled = std::string("update ") + kObjects + " items ";
    const bool seen = std::any_of(first.seen.begin(), first.seen.end(),
        [&](const std::string& line) { return line.starts_with(refilled); });
    EXPECT_TRUE(seen || !first.until(refilled).empty());
    const auto under = tree(first);
    EXPECT_EQ(under.size(), 4u) << "the object list was filled again: its four nodes are there";
    EXPECT_EQ(first.ask("quit", "bye"), "bye");
    EXPECT_EQ(first.child().wait(), 0);
}

constexpr const char* kPortConfig = "OrvelUITools.OrvelPortConfigCtrl.1#1";
constexpr const char* kPortList = "OrvelUITools.OrvelPortList.1#1";

// The row of a port list whose first text is `portName`; "" when none.
std::string portRow(const std::vector<std::string>& rows, const std::string& portName)
{
    for (const auto& row : rows) {
        if (row.find(" " + portName + "|") != std::string::npos) {
            return row;
        }
    }
    return {};
}

TEST_F(ControlHostTest, PortControlsAddDisableEnableLabelAndRemoveAServersPort)
{
    // A third phone on USB registers its ports (modem, diagnostics, NMEA)
    // in the port map; the server does not monitor them yet.
    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.nv = sim::NvStore::defaults(0x1002);
    options.usb = sim::UsbPresentation{0x1209, 0x0002, "bench3"};
    auto started = sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error().message();
    const std::string newPort = (*started)->portName();
    phones_.push_back(std::move(*started));

    Host& first = host();
    ASSERT_EQ(first.ask("server s localhost", "server "), "server s 00000000");
    // A client that stays: the server ends after its last client.
    ASSERT_TRUE(first.ask("register me $s \"bench host\"", "registered").starts_with("registered me 00000000 "));
    ASSERT_TRUE(first.ask("agent counter $s", "agent ").starts_with("agent counter 00000000 "));
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelPortConfigCtrl.1", "hosted"), std::string("hosted ") + kPortConfig);
    EXPECT_EQ(first.ask(std::string("call ") + kPortConfig + " Startup", "result"),
        std::string("result ") + kPortConfig + " Startup 00000000");
    EXPECT_EQ(first.ask(std::string("call ") + kPortConfig + " Initialize $counter", "result"),
        std::string("result ") + kPortConfig + " Initialize 00000000");
    const auto rows = [&] { return rowTexts(first, kPortConfig); };
    ASSERT_TRUE(waitFor(first, [&] {
        const auto shown = rows();
        return shown.size() == 2 && portRow(shown, phones_[0]->portName()).find("|Enabled|") != std::string::npos
            && portRow(shown, phones_[1]->portName()).find("|Enabled|") != std::string::npos;
    }));

    // Add New Port offers the new diagnostics port, not the configured
    // ones; without the filter its modem and NMEA ports too.
    EXPECT_EQ(first.ask(std::string("press ") + kPortConfig + " 226", "dialog opened"),
        "dialog opened \"Add New Port\"");
    const auto entries = [&] {
        std::vector<std::string> texts;
        for (const auto& line : first.collect("controls", "entry 260 ", "controls ")) {
            texts.push_back(splitWords(line).at(3));
        }
        return texts;
    };
    const auto filtered = entries();
    EXPECT_EQ(filtered, std::vector<std::string>{newPort + " - USB/ZR Diagnostic"});
    expectScreenshot(first, "dialog", "add-new-port.png", "");
    first.ask("click 264", "done");
    const auto all = entries();
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& e) { return e.ends_with("USB/ZR NMEA"); }),
        1);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                  [](const std::string& e) { return e.ends_with("USB/ZR Data Modem"); }),
        1);
    const auto at = std::find(all.begin(), all.end(), newPort + " - USB/ZR Diagnostic");
    ASSERT_NE(at, all.end());
    first.ask("pick 260 " + std::to_string(at - all.begin()), "done");
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed \"Add New Port\" 1");
    EXPECT_EQ(first.until("done press"), std::string("done press ") + kPortConfig + " 00000000");
    Child query = spawn(
        {VEMO_REG_PATH, "query", std::string("HKLM\\") + server::PortConfigRegistry::kPortsKey, newPort});
    EXPECT_FALSE(query.readLine(30s).empty());
    EXPECT_EQ(query.wait(), 0); // the server's value for the port is there
    // Running, with its phone (ESN 0x1002 in hexadecimal).
    ASSERT_TRUE(waitFor(first, [&] {
        const std::string row = portRow(rows(), newPort);
        return row.find("|Enabled|" + newPort + "|") != std::string::npos && row.find(" (1002)|") != std::string::npos;
    })) << portRow(rows(), newPort);
    expectScreenshot(first, kPortConfig, "port-config.png", "");

    // Disable it, confirmed with the box set: the answer is remembered.
    const auto selectPort = [&](const std::string& name) {
        const auto shown = rows();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (shown[i].find(" " + name + "|") != std::string::npos) {
                first.ask(std::string("select ") + kPortConfig + " " + std::to_string(i), "done");
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(selectPort(newPort));
    EXPECT_EQ(first.ask(std::string("press ") + kPortConfig + " 227", "dialog opened"),
        "dialog opened \"Disable Vemo Port\"");
    expectScreenshot(first, "dialog", "confirm-disable.png", "");
    first.ask("check 245 1", "done");
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed \"Disable Vemo Port\" 0");
    // The server reports a disabled port as disabled or stopped.
    ASSERT_TRUE(waitFor(first,
        [&] {
            const std::string row = portRow(rows(), newPort);
            return row.find("|Disabled|") != std::string::npos || row.find("|Not Available|") != std::string::npos;
        }))
        << [&] {
               std::string t;
               for (const auto& r : rows()) {
                   t += r + "\n";
               }
               return t;
           }();
    {
        platform::RegistryStore::closeHives();
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Tessovar\\Vemo Configuration\\DisablePort", 0, KEY_READ,
                      &key),
            ERROR_SUCCESS);
        DWORD values[2] = {9, 9};
        DWORD size = 4;
        RegQueryValueEx(key, "DontWarn", nullptr, nullptr, reinterpret_cast<BYTE*>(&values[0]), &size);
        size = 4;
        RegQueryValueEx(key, "UserChoice", nullptr, nullptr, reinterpret_cast<BYTE*>(&values[1]), &size);
        RegCloseKey(key);
        EXPECT_EQ(values[0], 1u);
        EXPECT_EQ(values[1], 0u);
    }
    // Enable brings it back.
    first.ask(std::string("press ") + kPortConfig + " 228", "done press");
    ASSERT_TRUE(waitFor(first, [&] { return portRow(rows(), newPort).find("|Enabled|") != std::string::npos; }));

    // Its label, edited in Port Properties (a double-click), as vemo-phones reads it.
    ASSERT_TRUE(selectPort(newPort));
    EXPECT_EQ(first.ask(std::string("dblclick ") + kPortConfig, "dialog opened"), "dialog opened \"Port Properties\"");
    expectScreenshot(first, "dialog", "port-properties.png", "");
    first.ask("type 211 \"Bench three\"", "done");
    first.ask("click 1", "dialog closed");
    ASSERT_TRUE(waitFor(first, [&] { return portRow(rows(), newPort).find("|Bench three|") != std::string::npos; }));
    Child phones = spawn({VEMO_PHONES_PATH, "--wait", "3"});
    bool labelled = false;
    for (std::string line = phones.readLine(60s); !line.empty(); line = phones.readLine(30s)) {
        labelled = labelled
            || (line.find(newPort) != std::string::npos && line.find("Bench three") != std::string::npos);
    }
    EXPECT_EQ(phones.wait(), 0);
    EXPECT_TRUE(labelled);

    // A phone locked by an application is never disabled, even with Yes
    // remembered.
    const std::string lockedPort = phones_[0]->portName();
    ASSERT_TRUE(selectPort(lockedPort));
    const std::size_t agentsBefore = first.agents();
    ASSERT_TRUE(first.ask("host OrvelUITools.OrvelPortList.1", "hosted").starts_with("hosted"));
    EXPECT_EQ(first.ask(std::string("call ") + kPortList + " StartupEx $s", "result"),
        std::string("result ") + kPortList + " StartupEx 00000000");
    EXPECT_EQ(first.agents(), agentsBefore + 1); // the list's own agent
    ASSERT_TRUE(waitFor(first, [&] { return rowTexts(first, kPortList).size() == 3; }));
    std::string portId;
    for (std::size_t i = 0; i < 3 && portId.empty(); ++i) {
        first.ask(std::string("select ") + kPortList + " " + std::to_string(i), "done");
        if (portRow({rowTexts(first, kPortList)[i]}, lockedPort).size() > 0) {
            portId = splitWords(value(first, kPortList, "GetSelectedPort")).at(1);
        }
    }
    ASSERT_FALSE(portId.empty());
    EXPECT_EQ(value(first, kPortList, "GetSelectedPortState"), "00000000 2");
    EXPECT_EQ(first.ask("phone $s " + portId + " lock", "phone "), "phone " + portId + " lock 00000000");
    ASSERT_TRUE(selectPort(lockedPort));
    EXPECT_TRUE(first.ask(std::string("press ") + kPortConfig + " 227", "message")
                    .starts_with("message \"Disable Vemo Port\" \"The port you have chosen to be disabled is currently "
                                 "in use and the attached phone has been locked"));
    EXPECT_EQ(first.ask("answer", "answered"), "answered");
    first.until("done press");
    EXPECT_EQ(first.ask("phone $s " + portId + " unlock", "phone "), "phone " + portId + " unlock 00000000");
    EXPECT_NE(portRow(rows(), lockedPort).find("|Enabled|"), std::string::npos);

    // The stand-alone list: its shutdown options and, with Shift over a
    // running port, its trace dialog; a display mask of running ports.
    first.ask(std::string("menu ") + kPortList + " 32767", "dialog opened");
    expectScreenshot(first, "dialog", "port-shutdown.png", "");
    first.ask("click 2", "dialog closed");
    EXPECT_TRUE(
        first.ask(std::string("menu ") + kPortList + " 32777 shift", "menu ").find("32777") != std::string::npos);
    EXPECT_EQ(first.until("dialog opened"), "dialog opened \"Port Trace\"");
    expectScreenshot(first, "dialog", "port-trace.png", "");
    first.ask("click 2", "dialog closed");
    expectScreenshot(first, kPortList, "port-list.png", "");
    EXPECT_EQ(first.ask(std::string("call ") + kPortList + " SetDisplayMask 8", "result"),
        std::string("result ") + kPortList + " SetDisplayMask 00000000");
    EXPECT_TRUE(rowTexts(first, kPortList).empty());
    first.ask(std::string("call ") + kPortList + " SetDisplayMask -1", "result");
    EXPECT_EQ(rowTexts(first, kPortList).size(), 3u);

    // The container's Properties dialog shows the list's page; Apply hides
    // the Baud column.
    EXPECT_EQ(first.ask(std::string("properties ") + kPortList, "dialog opened"), "dialog opened Properties");
    expectScreenshot(first, "dialog", "port-list-properties.png", "");
    first.ask("click 222", "done");
    first.ask("click 12321", "done");
    const auto baudWidth = [&] {
        const auto lines = first.collect(std::string("columns ") + kPortList, "column ", "columns ");
        return splitWords(lines.at(4)).at(3);
    };
    EXPECT_EQ(baudWidth(), "0");
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed Properties 1");
    EXPECT_EQ(first.until("done properties"), "done properties 1");

    // Remove the new port: its row goes, from both lists.
    ASSERT_TRUE(selectPort(newPort));
    EXPECT_EQ(first.ask(std::string("press ") + kPortConfig + " 229", "dialog opened"),
        "dialog opened \"Remove Vemo Port\"");
    first.ask("click 1", "dialog closed");
    ASSERT_TRUE(waitFor(first, [&] {
        return portRow(rows(), newPort).empty() && portRow(rowTexts(first, kPortList), newPort).empty()
            && rows().size() == 2;
    }));
    // The list's own agent leaves the server with the list.
    EXPECT_EQ(first.ask(std::string("release ") + kPortList, "released"), std::string("released ") + kPortList);
    EXPECT_EQ(first.agents(), agentsBefore);
    EXPECT_EQ(first.ask("quit", "bye"), "bye");
    EXPECT_EQ(first.child().wait(), 0);
}

TEST_F(ControlHostTest, ServerChooserCompositeAndPortViewFollowTheServer)
{
    const std::string combo = "OrvelUITools.OrvelServerCombo.1#1";
    const std::string composite = "OrvelUITools.OrvelPhoneServerCtrl.1#1";
    const std::string view = "OrvelUITools.OrvelPortViewCtrl.1#1";
    Host& first = host();
    ASSERT_EQ(first.ask("server s localhost", "server "), "server s 00000000");
    ASSERT_TRUE(first.ask("register me $s \"bench host\"", "registered").starts_with("registered me 00000000 "));
    ASSERT_TRUE(first.ask("agent counter $s", "agent ").starts_with("agent counter 00000000 "));
    const std::size_t agentsBefore = first.agents();
    const auto fields = [&](const std::string& name) {
        std::map<std::string, std::string> shown;
        for (const auto& line : first.collect("face " + name, "field " + name + " ", "face " + name)) {
            const auto words = splitWords(line); // "field NAME ID ENABLED TEXT"
            shown[words.at(2)] = words.size() > 4 ? words[4] : std::string();
        }
        return shown;
    };

    // The combo alone: a typed name and Return give ServerChanged with it;
    // a put through the container fires nothing and appends the name.
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelServerCombo.1", "hosted"), "hosted " + combo);
    first.ask("edit " + combo + " 1000 far-away", "done edit");
    EXPECT_EQ(first.ask("press " + combo + " 1000", "event"), "event " + combo + " ServerChanged far-away");
    const std::size_t seenBefore = first.seen.size();
    EXPECT_EQ(first.ask("put " + combo + " SelectedServer bench-9", "put "),
        "put " + combo + " SelectedServer 00000000");
    EXPECT_EQ(fields(combo)["1000"], "bench-9");
    EXPECT_EQ(std::count_if(first.seen.begin() + static_cast<std::ptrdiff_t>(seenBefore), first.seen.end(),
                  [](const std::string& line) { return line.starts_with("event "); }),
        0);
    expectScreenshot(first, combo, "server-combo.png", "");

    // The composite on this machine's server shows its phones; an
    // unreachable name empties the list; each switch leaves one agent.
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelPhoneServerCtrl.1", "hosted"), "hosted " + composite);
    EXPECT_EQ(first.ask("call " + composite + " Startup", "result"), "result " + composite + " Startup 00000000");
    ASSERT_TRUE(waitFor(first, [&] { return rowTexts(first, composite).size() == 2; }));
    EXPECT_EQ(first.agents(), agentsBefore + 1);
    const std::string local = fields(composite)["212"];
    EXPECT_FALSE(local.empty());
    first.ask("edit " + composite + " 212 no-such-machine", "done edit");
    first.ask("press " + composite + " 212", "done press");
    EXPECT_TRUE(rowTexts(first, composite).empty());
    EXPECT_EQ(first.agents(), agentsBefore);
    EXPECT_EQ(value(first, composite, "SelectedServer"), "00000000 no-such-machine");
    first.ask("edit " + composite + " 212 " + local, "done edit");
    first.ask("press " + composite + " 212", "done press");
    ASSERT_TRUE(waitFor(first, [&] { return rowTexts(first, composite).size() == 2; }));
    EXPECT_EQ(first.agents(), agentsBefore + 1);
    expectScreenshot(first, composite, "phone-server.png", "");

    // Its property page hides the ESN column of its list.
    EXPECT_EQ(first.ask("properties " + composite, "dialog opened"), "dialog opened Properties");
    expectScreenshot(first, "dialog", "phone-list-page.png", "");
    first.ask("click 203", "done");
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed Properties 1");
    first.until("done properties");
    const auto columns = first.collect("columns " + composite, "column " + composite + " ", "columns " + composite);
    ASSERT_GE(columns.size(), 2u);
    EXPECT_EQ(splitWords(columns[1]).at(3), "0") << columns[1];

    // The port view on the first phone's port.
    ASSERT_EQ(first.ask("host OrvelUITools.OrvelPortViewCtrl.1", "hosted"), "hosted " + view);
    const std::string port0 = phones_[0]->portName();
    const std::string port1 = phones_[1]->portName();
    EXPECT_EQ(first.ask("call " + view + " InitializePortCtrl $s " + port0 + " 1 1", "result " + view),
        "result " + view + " InitializePortCtrl 00000000");
    const std::string portId = value(first, view, "GetPortId").substr(9);
    auto shown = fields(view);
    EXPECT_TRUE(shown["301"].starts_with(port0 + "  ")) << shown["301"];
    EXPECT_NE(shown["301"].find("  00001000  ("), std::string::npos) << shown["301"];
    const std::string plainIcon = shown["302"];
    expectScreenshot(first, view, "port-view-diag.png", "");

    // Another client locks the phone: a lock redraws with code 3 only.
    Host& second = host();
    ASSERT_EQ(second.ask("server s localhost", "server "), "server s 00000000");
    EXPECT_EQ(second.ask("phone $s " + portId + " lock", "phone "), "phone " + portId + " lock 00000000");
    ASSERT_TRUE(waitFor(first, [&] { return fields(view)["302"] != plainIcon; })) << plainIcon;
    EXPECT_EQ(value(first, view, "IsPhoneLocked"), "00000000 1");
    expectScreenshot(first, view, "port-view-locked.png", "");
    EXPECT_EQ(second.ask("phone $s " + portId + " unlock", "phone "), "phone " + portId + " unlock 00000000");
    // Download mode: a status event gives 3 then 2.
    EXPECT_EQ(second.ask("phone $s " + portId + " mode 2", "phone "), "phone " + portId + " mode 00000000");
    ASSERT_TRUE(waitFor(first, [&] { return fields(view)["301"] == port0 + "  Phone in Download Mode"; }));
    EXPECT_EQ(fields(view)["302"], "icon:309");
    // Two notifications of the view one after the other, in what the
    // container said so far.
    const auto notified = [&](const std::string& before, const std::string& after) {
        const auto& lines = first.seen;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == "notify " + view + " " + before && lines[i + 1] == "notify " + view + " " + after) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitFor(first, [&] { return notified("3", "2"); }));
    expectScreenshot(first, view, "port-view-download.png", "");

    // Browse: "Select Port" lists the server's ports; Cancel keeps the port,
    // a chosen port is shown with 3 then 4; the dialog's list leaves no agent.
    EXPECT_EQ(first.ask("press " + view + " 1010", "dialog opened"), "dialog opened \"Select Port\"");
    EXPECT_EQ(first.ask("click 2", "dialog closed"), "dialog closed \"Select Port\" 2");
    first.until("done press");
    EXPECT_EQ(value(first, view, "GetPortId"), "00000000 " + portId);
    EXPECT_EQ(first.ask("press " + view + " 1010", "dialog opened"), "dialog opened \"Select Port\"");
    std::vector<std::string> entries;
    ASSERT_TRUE(waitFor(first, [&] {
        entries.clear();
        for (const auto& line : first.collect("controls", "entry 225 ", "controls ")) {
            entries.push_back(splitWords(line).at(3));
        }
        return entries.size() == 2;
    }));
    expectScreenshot(first, "dialog", "select-port.png", "");
    const auto other = std::find_if(entries.begin(), entries.end(),
        [&](const std::string& entry) { return entry.starts_with(port1); });
    ASSERT_NE(other, entries.end());
    first.ask("pick 225 " + std::to_string(other - entries.begin()), "done");
    EXPECT_EQ(first.ask("click 1", "dialog closed"), "dialog closed \"Select Port\" 1");
    first.until("done press");
    EXPECT_TRUE(notified("3", "4"));
    EXPECT_TRUE(fields(view)["301"].starts_with(port1 + "  ")) << fields(view)["301"];
    EXPECT_EQ(first.agents(), agentsBefore + 1); // the composite's own

    // The shown port goes away: the view falls back to the first
    // configured port (still in download mode).
    ASSERT_TRUE(phones_[1]->unplug().ok());
    ASSERT_TRUE(waitFor(first, [&] { return fields(view)["301"] == port0 + "  Phone in Download Mode"; }))
        << fields(view)["301"];
    EXPECT_EQ(value(first, view, "GetPortId"), "00000000 " + portId);
    EXPECT_EQ(value(first, view, "GetPortState"), "00000000 2");

    EXPECT_EQ(first.ask("release " + view, "released"), "released " + view);
    EXPECT_EQ(first.ask("release " + composite, "released"), "released " + composite);
    EXPECT_EQ(first.agents(), agentsBefore);
    first.ask("quit", "bye");
    EXPECT_EQ(first.child().wait(), 0);
}

// A second vemo-server stands in for another machine: its own settings
// store and runtime folder, its own phone, started here (a remote server is
// never started on demand) and reached by the name "bench-b" through the
// forwarded socket an SSH tunnel would make under this machine's
// hosts/bench-b.sock. The composite switches to it and back, its phone
// list follows each server, and neither server keeps an agent of a switch
// that has gone.
TEST_F(ControlHostTest, CompositeSwitchesToAnotherMachinesServerAndBack)
{
    const std::string composite = "OrvelUITools.OrvelPhoneServerCtrl.1#1";
    const auto other = folder_.path() / "bench-b";
    std::filesystem::create_directories(other / "run");
    std::filesystem::permissions(other / "run", std::filesystem::perms::owner_all);
    const std::vector<std::string> otherMachine{"VEMO_REGISTRY_DIR=" + other.string(),
        "VEMO_RUNTIME_DIR=" + (other / "run").string()};
    const auto there = [&](std::vector<std::string> arguments) {
        return spawn(arguments, std::nullopt, {}, otherMachine).wait();
    };
    for (const char* module :
        {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, ORVELMARSHAL_PATH, JASSIK_PATH, VOBBIN_PATH}) {
        ASSERT_EQ(there({VEMO_REGSVR_PATH, module}), 0) << module;
    }
    ASSERT_EQ(there({VEMO_SERVER_PATH, "--register"}), 0);
    // Its one phone, in its own port map and Ports key only.
    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.registerPort = false;
    options.nv = sim::NvStore::defaults(0x2000);
    auto started = sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error().message();
    phones_.push_back(std::move(*started));
    ASSERT_EQ(there({VEMO_REG_PATH, "set", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", phones_.back()->devicePath(), "sz",
                  "COM42"}),
        0);
    ASSERT_EQ(there({VEMO_REG_PATH, "set", std::string("HKLM\\") + server::PortConfigRegistry::kPortsKey, "COM42",
                  "dword", "0"}),
        0);
    Child otherServer = spawn({VEMO_SERVER_PATH}, std::nullopt, {}, otherMachine);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (there({VEMO_SERVER_PATH, "--status"}) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(there({VEMO_SERVER_PATH, "--status"}), 0) << "the other machine's server did not come up";
    const auto stopOther = std::unique_ptr<Child, void (*)(Child*)>(&otherServer, [](Child* child) {
        ::kill(child->pid, SIGTERM);
        child->wait();
    });
    std::filesystem::path socket;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(other / "run")) {
        if (entry.path().extension() == ".sock" && entry.path().parent_path().filename() == "com") {
            socket = entry.path();
        }
    }
    ASSERT_FALSE(socket.empty());
    const auto hosts = folder_.path() / "run" / "hosts";
    std::filesystem::create_directories(hosts);
    std::filesystem::create_symlink(socket, hosts / "bench-b.sock");

    Host& first = host();
    ASSERT_EQ(first.ask("server s localhost", "server "), "server s 00000000");
    ASSERT_TRUE(first.ask("register me $s \"bench host\"", "registered").starts_with("registered me 00000000 "));
    ASSERT_TRUE(first.ask("agent counter $s", "agent ").starts_with("agent counter 00000000 "));
    const std::size_t agentsBefore = first.agents();
    // The other machine's agents, counted through an agent of its own.
    ASSERT_EQ(first.ask("server t bench-b", "server "), "server t 00000000");
    ASSERT_TRUE(first.ask("register them $t \"bench host\"", "registered").starts_with("registered them 00000000 "));
    ASSERT_TRUE(first.ask("agent remote $t", "agent ").starts_with("agent remote 00000000 "));
    const auto otherAgents = [&] {
        const std::string line = first.ask("count $remote 8", "count ");
        EXPECT_TRUE(line.starts_with("count 00000000 ")) << line;
        return line.size() > 15 ? std::stoul(line.substr(15)) : 0;
    };
    const std::size_t otherBefore = otherAgents();
    const auto switchTo = [&](const std::string& machine) {
        first.ask("edit " + composite + " 212 " + machine, "done edit");
        first.ask("press " + composite + " 212", "done press");
    };
    const auto showsEsn = [&](const std::string& esn) {
        const auto rows = rowTexts(first, composite);
        return std::any_of(rows.begin(), rows.end(),
            [&](const std::string& row) { return row.find(esn) != std::string::npos; });
    };

    ASSERT_EQ(first.ask("host OrvelUITools.OrvelPhoneServerCtrl.1", "hosted"), "hosted " + composite);
    EXPECT_EQ(first.ask("call " + composite + " Startup", "result"), "result " + composite + " Startup 00000000");
    ASSERT_TRUE(waitFor(first, [&] { return rowTexts(first, composite).size() == 2; }));
    const std::string local = value(first, composite, "SelectedServer").substr(9);
    EXPECT_EQ(first.agents(), agentsBefore + 1);

    switchTo("bench-b");
    ASSERT_TRUE(waitFor(first, [&] { return rowTexts(first, composite).size() == 1 && showsEsn("2000"); }))
        << ::testing::PrintToString(rowTexts(first, composite));
    EXPECT_EQ(value(first, composite, "SelectedServer"), "00000000 bench-b");
    EXPECT_EQ(first.agents(), agentsBefore);
    EXPECT_EQ(otherAgents(), otherBefore + 1);
    expectScreenshot(first, composite, "phone-server-bench-b.png", "");

    switchTo(local);
    ASSERT_TRUE(waitFor(first, [&] { return rowTexts(first, composite).size() == 2 && !showsEsn("2000"); }))
        << ::testing::PrintToString(rowTexts(first, composite));
    EXPECT_EQ(first.agents(), agentsBefore + 1);
    EXPECT_EQ(otherAgents(), otherBefore);

    EXPECT_EQ(first.ask("release " + composite, "released"), "released " + composite);
    EXPECT_EQ(first.agents(), agentsBefore);
    first.ask("quit", "bye");
    EXPECT_EQ(first.child().wait(), 0);
}

} // namespace
} // namespace vemo::controls::host::test
