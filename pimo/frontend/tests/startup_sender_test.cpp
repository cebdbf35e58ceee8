// The collection's start-up-completed message comes from the application's
// main thread, named "MAIN".
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "pimo/engine/ModuleBaseNew.h"
#include "platform/event.h"

namespace vemo::pimo {
namespace {

MODULE_MESSAGE(TEST_REARM)

struct Seen {
    std::mutex mutex;
    std::string sender;
    platform::Event done{platform::Event::Reset::Manual};
};

// Its own start-up handler is replaced by the framework's at Startup; a
// message queued before the completed one puts a recording handler back on
// the module's thread.
class Observer : public CModuleBaseNew {
public:
    Observer(Seen& seen)
        : CModuleBaseNew("A_OBSERVER")
        , seen_(seen)
    {
    }

protected:
    bool OnInit() override
    {
        AddMessageHandler(TEST_REARM, [this](CModuleMessageNew&) {
            AddMessageHandler(CMD_STARTUP_COMPLETED, [this](CModuleMessageNew& message) {
                std::lock_guard lock(seen_.mutex);
                seen_.sender = message.GetSender();
                seen_.done.set();
                return true;
            });
            return true;
        });
        return true;
    }

private:
    Seen& seen_;
};

// Started after the observer (name order): the observer's thread runs.
class Trigger : public CModuleBaseNew {
public:
    Trigger()
        : CModuleBaseNew("B_TRIGGER")
    {
    }

protected:
    bool OnInit() override
    {
        CModuleMessageNew rearm(TEST_REARM);
        return GetCollection()->PostMessage(GetName(), "A_OBSERVER", rearm);
    }
};

TEST(PimoStartup, TheCompletedMessageComesFromMain)
{
    const auto folder = std::filesystem::temp_directory_path() / ("pimo-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Seen seen;
    {
        auto modules = CModuleCollectionNew::Create(folder.string(), folder.string());
        ASSERT_TRUE(modules->AddModule(new Observer(seen)));
        ASSERT_TRUE(modules->AddModule(new Trigger()));
        ASSERT_TRUE(modules->Startup());
        ASSERT_TRUE(seen.done.wait(platform::Milliseconds(10000)));
    }
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.sender, "MAIN");
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vemo::pimo
