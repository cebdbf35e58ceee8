// The main dialog and its two small dialogs in their Qt views, offscreen:
// the view follows the model and hands the user's acts back (a typed path,
// a ticked box, the port list dropped down, the masked SPC), and each
// window is saved as a picture in the build folder (at start, with every
// section enabled, during a run, the overwrite question, the reminder and
// the folder picker).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include "pimo/frontend/DialogOverwrite.h"
#include "pimo/frontend/PimoDlg.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDlgTime.h"
#include "pimo/frontend/tests/private_session.h"
#include "ui/CFolderDialog.h"
#include "ui/qt/dialog_view.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::pimo {
namespace {

using D = CPimoDlg;

// The suite shares one QApplication and one private session folder across its tests, while each
// test builds its own models and views.
class MainDialogViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The session folder is made before QT_QPA_PLATFORM is set, and the variable must be set
        // before the QApplication below is built, because Qt picks its platform when the
        // application is constructed.
        folder_ = new std::filesystem::path(makePrivateSession("vemo-pimo-view-"));
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for its whole life, so both are static;
        // the function-local static application is built once and lives until the process exits.
        static int argc = 1;
        static char name[] = "pimo_main_dialog_view_test";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // Removes the whole session folder, including the images folder and the file that later
        // tests create in it.
        std::filesystem::remove_all(*folder_);
        delete folder_;
    }
    // Saves the widget's picture; it must show more than one colour.
    static void save(QWidget& widget, const char* file)
    {
        // grab paints the widget into a pixmap even offscreen; a null image means nothing could be
        // painted.
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull()) << file;
        const QRgb first = image.pixel(0, 0);
        // Samples every third pixel in both directions and stops at the first one that differs
        // from the top-left pixel, so a widget painted in a single colour fails. A 300x200 picture
        // gives at most 100x67 samples.
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 3) {
            for (int x = 0; x < image.width() && !varied; x += 3) {
                varied = image.pixel(x, y) != first;
            }
        }
        EXPECT_TRUE(varied) << file << " is blank";
        // VEMO_SCREENSHOT_DIR is a string literal joined to "/" at compile time.
        EXPECT_TRUE(image.save(QString(VEMO_SCREENSHOT_DIR "/") + file)) << file;
    }
    static std::filesystem::path* folder_;
};
std::filesystem::path* MainDialogViewTest::folder_ = nullptr;

TEST_F(MainDialogViewTest, TheMainDialogFollowsItsModelAndRendersOffscreen)
{
    CPimoDlgModule module(CPimoDlgModule::kName);
    // Reports six bytes for two phones; from these bytes the test expects the port list to show
    // "4" and "8".
    module.m_ScanPorts = [](BYTE* buffer, int* phones, int* size) {
        const BYTE scanned[] = {3, 4, 5, 7, 8, 9};
        std::copy(std::begin(scanned), std::end(scanned), buffer);
        *phones = 2;
        *size = 6;
        return true;
    };
    ui::ScriptedPrompts prompts;
    CPimoRunSettings texts;
    texts.m_sPlainIni = "/data/plain.ini";
    // Building the dialog is expected to make the module report a main dialog, which the next
    // check confirms.
    CPimoDlg dialog(module, prompts, texts);
    EXPECT_TRUE(module.MainDialogExists());
    dialog.OnShowWindow();
    ui::qt::DialogView view(dialog);
    view.show();
    EXPECT_EQ(view.windowTitle(), "PIMO :1");
    save(view, "pimo_main_dialog_start.png");

    auto* nvItems = qobject_cast<QCheckBox*>(view.widget(D::kNvItems));
    auto* plainIni = qobject_cast<QLineEdit*>(view.widget(D::kPlainIniPath));
    auto* spc = qobject_cast<QLineEdit*>(view.widget(D::kSpcEdit));
    auto* port = qobject_cast<QComboBox*>(view.widget(D::kPort));
    auto* progress = qobject_cast<QProgressBar*>(view.widget(D::kProgress));
    // qobject_cast yields null for a missing widget or one of another type, so this stops the test
    // before any dereference.
    ASSERT_TRUE(nvItems && plainIni && spc && port && progress);
    EXPECT_EQ(plainIni->text(), "/data/plain.ini");
    EXPECT_EQ(spc->echoMode(), QLineEdit::Password);
    // The plain ini path starts disabled. Ticking NV items must both set the model's value and
    // make the view enable the path.
    EXPECT_FALSE(plainIni->isEnabled());
    nvItems->click();
    EXPECT_TRUE(dialog.GetValues().nvItems);
    EXPECT_TRUE(plainIni->isEnabled());
    // Emits the signal that user typing emits, without focus or key events, and the model must
    // receive the text.
    emit plainIni->textEdited("/data/other.ini");
    EXPECT_EQ(dialog.control(D::kPlainIniPath).text, "/data/other.ini");
    // Dropping the list down runs the scan above, which yields the two ports and leaves the
    // field's own text empty.
    port->showPopup();
    ASSERT_EQ(port->count(), 2);
    EXPECT_EQ(port->itemText(0), "4");
    EXPECT_EQ(port->itemText(1), "8");
    EXPECT_EQ(port->currentText(), ""); // the drop-down empties the field
    port->hidePopup();

    // Pressing each section's control enables it, so the second picture shows every section at
    // once.
    for (const int id : {D::kCefs, D::kEfs, D::kToPimoFile, D::kUpload, D::kSpc}) {
        dialog.press(id);
    }
    save(view, "pimo_main_dialog_all_sections.png");

    for (const char* text :
        {"Phone connection status: PASS - port 4", "Converting file: plain.ini ...", "Using script file: product.py",
            "Converting: SUCCESFULL, last Msg: 0, No Error and a text long enough to be split in two"}) {
        dialog.AddMessage(text);
    }
    dialog.SetActivityLine("working ...");
    // With a range of 100 and a position of 40, the bar's value must be 40.
    dialog.SetProgressRange(100);
    dialog.SetProgressPos(40);
    EXPECT_EQ(progress->value(), 40);
    save(view, "pimo_main_dialog_running.png");
}

TEST_F(MainDialogViewTest, TheSmallDialogsAndTheFolderPickerRenderOffscreen)
{
    CDialogOverwrite overwrite("File /data/old.pm exist.");
    ui::qt::DialogView overwriteView(overwrite);
    overwriteView.show();
    // The overwrite question shows its text in a line edit that the user cannot change.
    auto* text = qobject_cast<QLineEdit*>(overwriteView.widget(CDialogOverwrite::kText));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(overwriteView.windowTitle(), "File exist !");
    save(overwriteView, "pimo_overwrite_question.png");

    CPimoDlgTime reminder;
    ui::qt::DialogView reminderView(reminder);
    reminderView.show();
    EXPECT_EQ(reminderView.windowTitle(), "Pimo");
    save(reminderView, "pimo_date_and_time_reminder.png");

    // The folder picker: pictured, then its folder chosen; then cancelled.
    const auto pick = *folder_ / "images";
    std::filesystem::create_directories(pick);
    ui::qt::QtPrompts prompts;
    // The picker opens in the images folder that was just created, so accepting it without a
    // selection returns that folder.
    ui::CFolderDialog picker("Choose the image folder", ui::BIF_RETURNONLYFSDIRS | ui::BIF_STATUSTEXT, pick.string());
    picker.SetOKText("Use");
    // A zero-delay timer runs only once DoModal's modal loop is spinning, so the picker is by then
    // the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Choose the image folder");
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Use");
        save(*dialog, "pimo_folder_picker.png");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(picker.DoModal(prompts), ui::CFolderDialog::kChosen);
    EXPECT_EQ(std::filesystem::path(picker.GetFolderPath()), pick);
    // Rejects whatever modal widget is active, which gives kCancelled; when no modal widget is
    // active, the callback does nothing.
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            qobject_cast<QDialog*>(dialog)->reject();
        }
    });
    EXPECT_EQ(picker.DoModal(prompts), ui::CFolderDialog::kCancelled);
}

// Qt's file picker gets the filter's texts and patterns as written and
// returns the chosen file.
TEST_F(MainDialogViewTest, TheFilePickerKeepsTheSystemsFilter)
{
    const auto file = *folder_ / "phone.zpart";
    // create_directories does nothing when the folder already exists, so the test does not depend
    // on which tests ran first.
    std::filesystem::create_directories(*folder_);
    {
        // An empty file is enough, because ExistingFile mode only needs the chosen file to exist.
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    ui::FileRequest request;
    // Descriptions and patterns alternate between bars, and a double bar ends the list. The
    // expected Qt filters keep each description and append its patterns in parentheses, with "; "
    // turned into a space and "*.Zpart" kept as written.
    request.filter = "Partition file (*.mbn; *.zpart)|*.mbn; *.Zpart|All file (*.*)|*.*||";
    request.initialFolder = folder_->string();
    request.flags = ui::kOfnHideReadOnly | ui::kOfnOverwritePrompt | ui::kOfnFileMustExist;
    // Captures by reference; this is valid because the callback runs inside chooseFile, while file
    // is still alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->nameFilters(),
            (QStringList{"Partition file (*.mbn; *.zpart) (*.mbn *.Zpart)", "All file (*.*) (*.*)"}));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // The filter is case-insensitive, so "*.Zpart" still matches "phone.zpart".
        EXPECT_FALSE(dialog->filter().testFlag(QDir::CaseSensitive));
        dialog->selectFile(QString::fromStdString(file.string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    ui::qt::QtPrompts prompts;
    const auto chosen = prompts.chooseFile(request);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(std::filesystem::path(*chosen), file);
}

} // namespace
} // namespace vemo::pimo
