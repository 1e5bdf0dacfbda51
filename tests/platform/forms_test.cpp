// The form and control rules of the platform layer, on small forms of the tests' own.

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/message_reporter.h"
#include "platform/str_to_int.h"
#include "tests/support/modal_driver.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

// A dialog with an OK button, an optional Cancel button, an extra plain button and an edit.
class TestDialog : public TForm {
public:
    explicit TestDialog(bool withCancel)
        : TForm(Kind::Dialog, 300, 120)
    {
        Edit1 = new TEdit(this, 8, 8, 100, 25);
        Ok = new TBitBtn(this, 8, 60, 89, 33, TBitBtnKind::bkOK);
        if (withCancel)
            Cancel = new TBitBtn(this, 104, 60, 89, 33, TBitBtnKind::bkCancel);
        Plain = new TBitBtn(this, 200, 60, 89, 33);
        OnActivate = [this] { log.push_back("activate:" + std::to_string(isVisible())); };
        OnClose = [this] { log.push_back("close"); };
        Ok->OnClick = [this] { log.push_back("ok:" + std::to_string(ModalResult)); };
        if (Cancel)
            Cancel->OnClick = [this] { log.push_back("cancel:" + std::to_string(ModalResult)); };
        Plain->OnClick = [this] { log.push_back("plain"); };
    }
    TEdit* Edit1;
    TBitBtn* Ok;
    TBitBtn* Cancel = nullptr;
    TBitBtn* Plain;
    std::vector<std::string> log;
};

class FormsTest : public ::testing::Test {
protected:
    bool run(TestDialog& dialog, const std::function<void()>& steps)
    {
        return ui::driveModal(
            &dialog, [&] { result = dialog.ShowModal(); }, steps);
    }
    ui::RecordingReporter reporter;
    int result = -1;
};

using Log = std::vector<std::string>;

TEST_F(FormsTest, EnterClicksTheDefaultButtonAndTheDialogClosesAfterItsHandler)
{
    TestDialog dialog(true);
    ASSERT_TRUE(run(dialog, [&] { ui::pressKey(Qt::Key_Return); }));
    EXPECT_EQ(dialog.log, (Log { "activate:1", "ok:1", "close" }));
    EXPECT_EQ(result, mrOk);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(FormsTest, EnterOnAFocusedButtonClicksThatButton)
{
    TestDialog dialog(true);
    ASSERT_TRUE(run(dialog, [&] {
        dialog.Plain->setFocus();
        ui::pressKey(Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()); // no modal result: the dialog stays
        ui::pressKey(Qt::Key_Escape);
    }));
    EXPECT_EQ(dialog.log, (Log { "activate:1", "plain", "cancel:2", "close" }));
    EXPECT_EQ(result, mrCancel);
}

TEST_F(FormsTest, EscapeDoesNothingWithoutACancelButton)
{
    TestDialog dialog(false);
    ASSERT_TRUE(run(dialog, [&] {
        ui::pressKey(Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.showingModally());
        ui::pressKey(Qt::Key_Return);
    }));
    EXPECT_EQ(dialog.log, (Log { "activate:1", "ok:1", "close" }));
}

TEST_F(FormsTest, CloseInAHandlerOnlySetsTheModalResult)
{
    TestDialog dialog(true);
    bool visibleAfterClose = false;
    dialog.Plain->OnClick = [&] {
        dialog.Close();
        visibleAfterClose = dialog.isVisible();
        dialog.log.push_back("plain:" + std::to_string(dialog.ModalResult));
    };
    ASSERT_TRUE(run(dialog, [&] { ui::clickWidget(dialog.Plain); }));
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(dialog.log, (Log { "activate:1", "plain:2", "close" }));
    EXPECT_EQ(result, mrCancel);
}

TEST_F(FormsTest, TheWindowManagersCloseActsLikeClose)
{
    TestDialog dialog(true);
    ASSERT_TRUE(run(dialog, [&] { dialog.close(); }));
    EXPECT_EQ(dialog.log, (Log { "activate:1", "close" }));
    EXPECT_EQ(result, mrCancel);
    // And the next opening works as the first did.
    ASSERT_TRUE(run(dialog, [&] { ui::pressKey(Qt::Key_Return); }));
    EXPECT_EQ(result, mrOk);
}

TEST_F(FormsTest, AnErrorInAHandlerIsShownAndTheOkButtonStillCloses)
{
    TestDialog dialog(true);
    dialog.Ok->OnClick = [&] {
        dialog.log.push_back("before");
        StrToInt("12a");
        dialog.log.push_back("after");
    };
    ASSERT_TRUE(run(dialog, [&] { ui::pressKey(Qt::Key_Return); }));
    EXPECT_EQ(dialog.log, (Log { "activate:1", "before", "close" }));
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].caption, Application.Title());
    EXPECT_EQ(reporter.boxes[0].text, "'12a' is not a valid integer value.");
    EXPECT_EQ(reporter.boxes[0].icon, MessageIcon::Stop);
    EXPECT_FALSE(reporter.boxes[0].systemModal);
}

TEST_F(FormsTest, ForeignErrorsAreCaughtTooAndTheProgramGoesOn)
{
    TestDialog dialog(true);
    dialog.Plain->OnClick = [] { throw std::out_of_range("index"); };
    ASSERT_TRUE(run(dialog, [&] {
        ui::clickWidget(dialog.Plain);
        EXPECT_TRUE(dialog.isVisible());
        ui::pressKey(Qt::Key_Escape);
    }));
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].text, "index.");
}

TEST_F(FormsTest, TheTitleComesFromTheProgramFile)
{
    EXPECT_EQ(Application.Title(),
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
    EXPECT_EQ(Application.Title(), "platform_ui_tests");
}

TEST_F(FormsTest, AFormRemembersTheControlThatLastHadTheFocus)
{
    TestDialog dialog(true);
    dialog.SetActiveControl(dialog.Edit1);
    ASSERT_TRUE(run(dialog, [&] {
        EXPECT_EQ(QApplication::focusWidget(), dialog.Edit1);
        ui::clickWidget(dialog.Ok);
    }));
    ASSERT_TRUE(run(dialog, [&] {
        EXPECT_EQ(QApplication::focusWidget(), dialog.Ok);
        ui::pressKey(Qt::Key_Return);
    }));
}

TEST_F(FormsTest, CentredWhenFirstShownThenWhereTheUserLeftIt)
{
    TestDialog dialog(true);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint first;
    ASSERT_TRUE(run(dialog, [&] {
        first = dialog.geometry().center();
        dialog.move(dialog.pos() + QPoint(37, -21));
        ui::pressKey(Qt::Key_Escape);
    }));
    EXPECT_LE((first - screen.center()).manhattanLength(), 40);
    ASSERT_TRUE(run(dialog, [&] {
        EXPECT_EQ(dialog.geometry().center(), first + QPoint(37, -21));
        ui::pressKey(Qt::Key_Escape);
    }));
}

TEST_F(FormsTest, FormsHaveAFixedSizeAndNoMinimiseOrMaximiseBox)
{
    TestDialog dialog(true);
    EXPECT_EQ(dialog.size(), QSize(300, 120));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
}

TEST(Controls, TextGettersGiveAtMost255Characters)
{
    TForm form(TForm::Kind::Dialog, 100, 100);
    auto* memo = new TMemo(&form, 0, 0, 40, 25);
    auto* edit = new TEdit(&form, 0, 30, 40, 25);
    auto* panel = new TPanel(&form, 0, 60, 40, 25);
    const std::string longText(300, 'x');
    memo->SetText(longText);
    edit->SetText(longText);
    panel->SetCaption(longText);
    EXPECT_EQ(memo->Text(), std::string(255, 'x'));
    EXPECT_EQ(edit->Text(), std::string(255, 'x'));
    EXPECT_EQ(panel->Caption(), std::string(255, 'x'));
    // Characters, not bytes: an accented letter is one.
    memo->SetText(std::string(254, 'a') + "çã");
    EXPECT_EQ(memo->Text(), std::string(254, 'a') + "ç");
}

// Right-click and the menu key ask for a context menu; the text fields show none. Qt's own
// menu would run a modal loop, so a queued check records and closes whatever popup opened.
TEST(Controls, TextFieldsOpenNoContextMenu)
{
    TForm form(TForm::Kind::Dialog, 200, 100);
    auto* memo = new TMemo(&form, 8, 8, 41, 25);
    auto* edit = new TEdit(&form, 8, 40, 185, 25);
    memo->SetText("40");
    edit->SetText("Perfil A");
    form.show();
    ASSERT_TRUE(ui::waitUntil([&] { return form.isVisible(); }));
    const struct {
        const char* what;
        QWidget* target;
        QContextMenuEvent::Reason reason;
    } cases[] = {
        { "right-click in the value field", memo->viewport(), QContextMenuEvent::Mouse },
        { "menu key in the value field", memo, QContextMenuEvent::Keyboard },
        { "right-click in the legend field", edit, QContextMenuEvent::Mouse },
        { "menu key in the legend field", edit, QContextMenuEvent::Keyboard },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.target->setFocus();
        QString popup;
        QMetaObject::invokeMethod(
            &form,
            [&popup] {
                if (QWidget* shown = QApplication::activePopupWidget()) {
                    popup = QString::fromLatin1(shown->metaObject()->className());
                    shown->close();
                }
            },
            Qt::QueuedConnection);
        const QPoint at(5, 5);
        QContextMenuEvent event(c.reason, at, c.target->mapToGlobal(at));
        QApplication::sendEvent(c.target, &event);
        QCoreApplication::processEvents();
        EXPECT_EQ(popup, QString());
    }
    EXPECT_EQ(memo->Text(), "40");
    EXPECT_EQ(edit->Text(), "Perfil A");
}

// The error box never grows past the screen: long text wraps at spaces, a long word breaks,
// and every line is shown whole.
TEST(MessageBox, LongTextWrapsAndALongWordBreaksSoTheBoxStaysOnTheScreen)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const std::string digits(300, '7');
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "fração ";
    const struct {
        const char* what;
        std::string text;
        bool wraps;
    } cases[] = {
        { "a short message stays one line", "'12a' is not a valid integer value.", false },
        { "a 300-digit value breaks inside the number",
            "'" + digits + "' is not a valid integer value.", true },
        { "a long sentence wraps at spaces", "'" + words + "' is not a valid integer value.",
            true },
        { "lines of a pasted text stay lines", "'1\n2\n3' is not a valid integer value.", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QMessageBox> box = makeMessageBox({ "korven", c.text + "." });
        box->show();
        ASSERT_TRUE(ui::waitUntil([&] { return box->isVisible(); }));
        EXPECT_LE(box->width(), available.width() * 3 / 4);
        EXPECT_TRUE(available.contains(box->frameGeometry())) << "the box lies on the screen";
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        const QString shown = label->text();
        // Only line breaks were added.
        QString expected = QString::fromStdString(c.text + ".");
        EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')), expected.remove(QLatin1Char('\n')));
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString& line : shown.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line.trimmed()));
        EXPECT_LE(widest, messageTextWidth(screen));
        // Qt may wrap the lines again at spaces, but the label has room for all of it.
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "nothing is cut off";
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "nothing is cut off";
        EXPECT_EQ(shown.count(QLatin1Char('\n'))
                > QString::fromStdString(c.text).count(QLatin1Char('\n')),
            c.wraps);
        box->close();
    }
}

// The edit holds what Windows-1252 can: other characters become "?", one for each character
// (an emoji is one, though two UTF-16 units), and the length limit counts characters.
TEST(Controls, AnEditTakesWindows1252CharactersAndCountsCharacters)
{
    TForm form(TForm::Kind::Dialog, 200, 100);
    auto* edit = new TEdit(&form, 8, 8, 185, 25);
    edit->SetMaxLength(25);
    const QString a24(24, u'a');
    const QString a25(25, u'a');
    const struct {
        const char* what;
        QString before;
        QString typed; // inserted at the end, as typing or pasting does
        QString after;
    } cases[] = {
        { "Portuguese letters, euro and per mille stay", "", u"Ação €‰ “x” Œ"_s,
            u"Ação €‰ “x” Œ"_s },
        { "letters Windows-1252 lacks become ?", "", u"日本 Ωλ"_s, u"?? ??"_s },
        { "an emoji is one ?", "", u"x😀y"_s, u"x?y"_s },
        { "a combining accent is a character of its own", "", u"e\u0301"_s, u"e?"_s },
        { "C1 controls and the five holes of 0x80..0x9F", "", u"\u0081\u008D\u0090"_s, u"???"_s },
        { "an emoji fits as the 25th character", a24, u"😀"_s, a24 + u"?"_s },
        { "the 26th character is refused", a25, u"b"_s, a25 },
        { "an emoji is refused as the 26th", a25, u"😀"_s, a25 },
        { "a long paste is cut at 25", "", QString(30, u'z'), QString(25, u'z') },
        { "a paste of foreign letters is cut after mapping", QString(23, u'a'), u"日本語"_s,
            QString(23, u'a') + u"??"_s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit->setText(c.before);
        edit->end(false);
        edit->insert(c.typed);
        EXPECT_EQ(edit->text(), c.after);
        EXPECT_EQ(edit->Text(), c.after.toStdString());
    }
    // In the middle: the cut keeps the text after the cursor.
    edit->setText(QString(20, u'a') + u"bcdef"_s);
    edit->setCursorPosition(20);
    edit->insert(u"ÇÇÇ"_s);
    EXPECT_EQ(edit->text(), QString(20, u'a') + u"bcdef"_s) << "no room: refused";
    edit->setText(QString(10, u'a') + u"bcdef"_s);
    edit->setCursorPosition(10);
    edit->insert(QString(12, u'Ç'));
    EXPECT_EQ(edit->text(), QString(10, u'a') + QString(10, u'Ç') + u"bcdef"_s);
    EXPECT_EQ(edit->cursorPosition(), 20);
}

TEST(Controls, SettingTheTextItAlreadyHasChangesNothing)
{
    TForm form(TForm::Kind::Dialog, 100, 100);
    auto* memo = new TMemo(&form, 0, 0, 40, 25);
    auto* edit = new TEdit(&form, 0, 30, 40, 25);
    memo->SetText("40");
    edit->SetText("abc");
    memo->selectAll();
    edit->setCursorPosition(1);
    QSignalSpy memoChanged(memo, &QPlainTextEdit::textChanged);
    QSignalSpy editChanged(edit, &QLineEdit::textChanged);
    memo->SetText("40");
    edit->SetText("abc");
    EXPECT_EQ(memoChanged.count(), 0);
    EXPECT_EQ(editChanged.count(), 0);
    EXPECT_TRUE(memo->textCursor().hasSelection());
    EXPECT_EQ(edit->cursorPosition(), 1);
    memo->SetText("41");
    EXPECT_EQ(memoChanged.count(), 1);
}

TEST(Controls, StockButtonsAndGlyphs)
{
    TForm form(TForm::Kind::Dialog, 100, 100);
    auto* ok = new TBitBtn(&form, 0, 0, 89, 33, TBitBtnKind::bkOK);
    auto* cancel = new TBitBtn(&form, 0, 40, 89, 33, TBitBtnKind::bkCancel);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->Default());
    EXPECT_EQ(ok->ModalResult, mrOk);
    EXPECT_FALSE(ok->icon().isNull());
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(cancel->Cancel());
    EXPECT_EQ(cancel->ModalResult, mrCancel);
    EXPECT_FALSE(cancel->icon().isNull());

    // The bottom-left pixel's colour is transparent; the right half is the disabled picture.
    QImage glyph(32, 16, QImage::Format_RGB32);
    glyph.fill(QColor(0x80, 0x00, 0x80));
    glyph.setPixel(3, 3, qRgb(0, 0, 255));
    glyph.setPixel(16 + 3, 3, qRgb(128, 128, 128));
    auto* button = new TBitBtn(&form, 0, 80, 33, 33);
    button->SetGlyph(QPixmap::fromImage(glyph));
    const QImage normal = button->icon().pixmap(16, 16, QIcon::Normal).toImage();
    const QImage disabled = button->icon().pixmap(16, 16, QIcon::Disabled).toImage();
    EXPECT_EQ(normal.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0);
    EXPECT_EQ(normal.pixel(3, 3), qRgb(0, 0, 255));
    EXPECT_EQ(disabled.pixel(3, 3), qRgb(128, 128, 128));
    EXPECT_EQ(qAlpha(disabled.pixel(5, 5)), 0);
}

struct BadForm : TForm {
    BadForm()
        : TForm(Kind::Dialog, 10, 10)
    {
        throw EInvalidGraphic("layout");
    }
};

BadForm* badForm = nullptr;

struct SelfReferencingForm : TForm {
    SelfReferencingForm();
    bool referenceSetDuringConstruction = false;
};

SelfReferencingForm* selfForm = nullptr;

SelfReferencingForm::SelfReferencingForm()
    : TForm(Kind::Dialog, 10, 10)
{
    referenceSetDuringConstruction = selfForm == this;
    OnCreate = [] { throw EConvertError("create failed"); };
}

TEST(Application, CreateFormSetsTheReferenceFirstAndShowsACreationError)
{
    ui::RecordingReporter reporter;
    Application.CreateForm(selfForm);
    ASSERT_NE(selfForm, nullptr);
    EXPECT_TRUE(selfForm->referenceSetDuringConstruction);
    EXPECT_EQ(Application.MainForm(), selfForm);
    EXPECT_FALSE(selfForm->isVisible());
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].text, "create failed.");

    // A window that cannot be built: the reference is emptied and the error passes on.
    EXPECT_THROW(Application.CreateForm(badForm), EInvalidGraphic);
    EXPECT_EQ(badForm, nullptr);

    Application.destroyForms();
    EXPECT_EQ(selfForm, nullptr);
    EXPECT_EQ(Application.MainForm(), nullptr);
}

TEST(Application, TheStartUpReportNamesClassModuleAndMessage)
{
    const std::string text
        = Application.applicationErrorText(EFOpenError("Cannot open file EARTH.ICO"));
    const QRegularExpression pattern(QStringLiteral(
        "^Exception EFOpenError in\nmodule platform_ui_tests at [0-9A-F]{4}:[0-9A-F]{4}\\.\n"
        "Cannot open file EARTH\\.ICO\\.$"));
    EXPECT_TRUE(pattern.match(QString::fromStdString(text)).hasMatch()) << text;
    // A message that already ends in a full stop gets no second one.
    const std::string dotted = Application.applicationErrorText(EReadError("Done."));
    EXPECT_TRUE(dotted.ends_with("\nDone.")) << dotted;
    EXPECT_NE(dotted.find("Exception EReadError in"), std::string::npos);
}

} // namespace
