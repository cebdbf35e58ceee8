// Pondel's Qt view offscreen: the idle dialog, a restore in progress (the
// status line and bar as the worker's posts set them, taken while the
// Restore handler pumps Qt's loop) and the failure message box, each saved
// as a screenshot beside the test binary; the view follows the model and
// its context menu's About entry is the model's command 16.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "frontends/restore/PondelDlgView.h"
#include "frontends/restore/tests/scripted_phone.h"
#include "platform/event.h"
#include "platform/time_scale.h"
#include "ui/qt/qt_ui_loop.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;

class PondelViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "pondel_view_test";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
    void SetUp() override
    {
        vemo::platform::setTimeScale(0.001);
        std::string pattern = (fs::temp_directory_path() / "vemo-pondel-view-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        for (const char* name : {"emptyCEFS.bin", "partition.mbn", "312345678901234.brt"}) {
            std::ofstream(folder_ / name) << "image";
        }
    }
    void TearDown() override
    {
        view_.reset();
        dialog_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    void make()
    {
        PondelServices services;
        services.prompts = &prompts_;
        services.loop = &loop_;
        services.phone = phone_;
        services.programFolder = folder_;
        services.pump = pumpQtEvents;
        services.listPorts = [] {
            vemo::platform::InventoryPort port;
            port.name = "COM3";
            return std::optional(std::vector{port});
        };
        services.useServerMode = [] {};
        services.versionText = "0.0.9.9";
        dialog_ = std::make_unique<CPondelDlg>(std::move(services));
        dialog_->OnInitDialog();
        view_ = std::make_unique<PondelDlgView>(*dialog_);
        view_->show();
        QApplication::processEvents();
    }
    // Saves the widget's picture; it must show more than one colour.
    static void save(QWidget& widget, const char* file)
    {
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull()) << file;
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 2) {
            for (int x = 0; x < image.width() && !varied; x += 2) {
                varied = image.pixel(x, y) != first;
            }
        }
        EXPECT_TRUE(varied) << file << " is blank";
        EXPECT_TRUE(image.save(QString(VEMO_SCREENSHOT_DIR "/") + file)) << file;
    }

    fs::path folder_;
    vemo::ui::qt::QtUiLoop loop_;
    vemo::ui::ScriptedPrompts prompts_;
    std::shared_ptr<vemo::pondel::test::ScriptedPhone> phone_ = std::make_shared<vemo::pondel::test::ScriptedPhone>();
    std::unique_ptr<CPondelDlg> dialog_;
    std::unique_ptr<PondelDlgView> view_;
};

TEST_F(PondelViewTest, TheDialogRendersIdleDuringARestoreAndItsFailureBox)
{
    make();
    EXPECT_EQ(view_->windowTitle().toStdString(), "Pondel tool v. 0.0.9.9");
    auto* restore = qobject_cast<QPushButton*>(view_->widget(CPondelDlg::kRestore));
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text().toStdString(), "Restore");
    dialog_->droppedDown(CPondelDlg::kPortCombo);
    dialog_->rowSelected(CPondelDlg::kPortCombo, 0);
    QApplication::processEvents();
    save(*view_, "pondel_idle.png");

    // In progress: the worker's posts have reached the view when the
    // picture is taken from inside the handler's pump.
    vemo::platform::Event taken(vemo::platform::Event::Reset::Manual);
    phone_->duringUpload = [&] {
        vemo::ui::UiLoop& loop = loop_;
        loop.post([&] {
            dialog_->SetStatusText("MI - Download Progress");
            dialog_->SetProgressPosition(40);
            auto* bar = qobject_cast<QProgressBar*>(view_->widget(CPondelDlg::kProgress));
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->value(), 40);
            EXPECT_FALSE(view_->widget(CPondelDlg::kRestore)->isEnabled());
            save(*view_, "pondel_restoring.png");
            taken.set();
        });
        // The picture is taken before the worker goes on.
        taken.wait(std::chrono::seconds(60));
    };
    phone_->comesBackAfterReset = false;
    restore->click();
    EXPECT_TRUE(taken.isSet());
    EXPECT_TRUE(view_->widget(CPondelDlg::kRestore)->isEnabled());
    auto* status = qobject_cast<QLabel*>(view_->widget(CPondelDlg::kStatus));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), "Failure");

    // The failure's box as the prompts show it: caption, text, no icon.
    ASSERT_EQ(prompts_.shown.size(), 1u);
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(prompts_.shown[0].caption),
        QString::fromStdString(prompts_.shown[0].text), QMessageBox::Ok, view_.get());
    box.show();
    QApplication::processEvents();
    save(box, "pondel_failure_box.png");
    EXPECT_EQ(prompts_.shown[0].text,
        "Phone not connected after NV restoring\n\nPlease refer to the manual for further information");
}

} // namespace
