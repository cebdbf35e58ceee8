// The download progress dialog painted by Qt offscreen: while flashing,
// while counting down to download mode, after a completed download in both
// blink phases, and after an error; each saved as a screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include "frontends/common/qt/download_log_view.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using namespace std::chrono_literals;

// A single QApplication serves the whole process and is built on the first call. argc and argv are
// static because QApplication keeps references to them.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "frontends_download_log_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Builds a zeroed record with the type at offset 0, first at offset 8 and second at offset 12,
// each written as 32 bits, lowest byte first.
std::array<unsigned char, CDownloadLog::kRecordSize> record(std::uint32_t type, std::uint32_t first,
    std::uint32_t second = 0)
{
    std::array<unsigned char, CDownloadLog::kRecordSize> bytes{};
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(type >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(first >> (8 * i));
        bytes[12 + i] = static_cast<unsigned char>(second >> (8 * i));
    }
    return bytes;
}

class DownloadLogViewTest : public ::testing::Test {
protected:
    // Calling application() here makes the QApplication exist before start() creates any widget.
    DownloadLogViewTest() { application(); }
    ~DownloadLogViewTest() override { std::filesystem::remove_all(folder_); }

    // The view is created after OnInitDialog. It stays hidden until the model's ShowWindow(Show)
    // request reaches it.
    void start()
    {
        dialog_.OnInitDialog();
        view_ = std::make_unique<vemo::frontends::qt::DownloadLogView>(dialog_);
        EXPECT_FALSE(view_->isVisible()); // hidden until the run shows it
        dialog_.ShowWindow(CDownloadLog::WindowRequest::Show);
        EXPECT_TRUE(view_->isVisible());
        QApplication::processEvents();
    }
    void save(const char* file)
    {
        // Processing events first lets pending repaints land before the grab. The file is written
        // under VEMO_SCREENSHOT_DIR.
        QApplication::processEvents();
        const QImage image = view_->grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString(VEMO_SCREENSHOT_DIR "/") + file)) << file;
    }
    // The widget for each id is expected to have the cast type: a label for kStatus and a progress
    // bar for kProgressBar.
    QLabel& status() { return *qobject_cast<QLabel*>(view_->widget(CDownloadLog::kStatus)); }
    QProgressBar& bar() { return *qobject_cast<QProgressBar*>(view_->widget(CDownloadLog::kProgressBar)); }

    std::filesystem::path folder_ = [] {
        auto folder = std::filesystem::temp_directory_path() / ("download_log_view_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder;
    }();
    vemo::ui::QueueUiLoop loop_;
    vemo::ui::ManualTimers timers_;
    vemo::ui::ScriptedPrompts prompts_;
    CDownloadLog dialog_{{.loop = &loop_, .timers = &timers_, .prompts = &prompts_, .logFolder = folder_}};
    std::unique_ptr<vemo::frontends::qt::DownloadLogView> view_;
};

TEST_F(DownloadLogViewTest, Flashing)
{
    start();
    dialog_.SetImageSize(4'000'000);
    dialog_.OnDownloadEvent(record(11, 4'000'000, 7).data());
    dialog_.OnDownloadEvent(record(12, 2'600'000).data());
    EXPECT_EQ(status().text(), "MI - Download Progress");
    EXPECT_EQ(bar().value(), 65);
    save("download_log_flashing.png");
}

TEST_F(DownloadLogViewTest, CountingDown)
{
    start();
    dialog_.StartSwitchWait();
    // Four 1000 ms ticks move the bar 10 each, so it reaches 40.
    timers_.advance(4000ms);
    EXPECT_EQ(status().text(), "Jumping to download mode...");
    EXPECT_EQ(bar().value(), 40);
    save("download_log_counting_down.png");
}

TEST_F(DownloadLogViewTest, SuccessBlinksBetweenGreenAndBlue)
{
    start();
    dialog_.OnDownloadEvent(record(13, 0).data());
    // Advancing by 0 ms runs the due blink tick, so the first colour is read after it.
    timers_.advance(0ms);
    const QColor first = status().palette().color(QPalette::WindowText);
    save("download_log_success_phase0.png");
    timers_.advance(500ms);
    const QColor second = status().palette().color(QPalette::WindowText);
    save("download_log_success_phase1.png");
    const QColor green(0, 150, 0);
    const QColor blue(0, 0, 220);
    EXPECT_TRUE((first == green && second == blue) || (first == blue && second == green))
        << first.name().toStdString() << " " << second.name().toStdString();
    EXPECT_EQ(qobject_cast<QWidget*>(view_->widget(CDownloadLog::kButton))->property("text").toString(), "Close");
}

TEST_F(DownloadLogViewTest, AfterAnError)
{
    start();
    dialog_.OnDownloadEvent(record(14, 665, 138).data());
    EXPECT_EQ(status().text(), "Failure during modem image write");
    EXPECT_EQ(qobject_cast<QLabel*>(view_->widget(CDownloadLog::kInfo))->text(), "Flash PRG communication error");
    save("download_log_error.png");
    // Closing ends the model and the window with it.
    dialog_.press(CDownloadLog::kButton);
    QApplication::processEvents();
    EXPECT_FALSE(view_->isVisible());
    EXPECT_EQ(dialog_.result(), CDownloadLog::kResultClose);
}

} // namespace
