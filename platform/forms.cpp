#include "platform/forms.h"

#include "platform/application.h"
#include "platform/bundled_fonts.h"
#include "platform/controls.h"
#include "platform/event_guard.h"
#include "platform/x11_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>

namespace {

Qt::WindowFlags formFlags(TForm::Kind kind)
{
    // Title and system menu with its Close only: no minimise, no maximise, no resizing.
    return (kind == TForm::Kind::MainWindow ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint
        | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

} // namespace

TForm::TForm(Kind kind, int clientWidth, int clientHeight)
    : QDialog(nullptr, formFlags(kind))
    , m_kind(kind)
{
    setFixedSize(clientWidth, clientHeight);
    setSizeGripEnabled(false);
    setFont(systemFont());
    // Hints show whatever window is active.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The control that last had the focus is focused again at the next showing.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != this && now->window() == this)
            m_activeControl = now;
    });
}

TForm::~TForm() = default;

QFont TForm::systemFont()
{
    QFont font;
    // The legacy "System" font, pinned so the look does not depend on the machine's default.
    font.setFamilies({ bundledFamily(BundledFace::Sans) });
    font.setPixelSize(13);
    return font;
}

void TForm::SetCaption(const std::string& caption)
{
    const QString text = QString::fromStdString(caption);
    if (text != windowTitle())
        setWindowTitle(text);
}

std::string TForm::Caption() const { return limitedText(windowTitle()); }

void TForm::SetActiveControl(QWidget* control)
{
    m_activeControl = control;
    if (control && isVisible())
        control->setFocus(Qt::OtherFocusReason);
}

void TForm::placeOnFirstShow()
{
    if (!m_watched) {
        m_watched = true;
        // Another client may destroy the native window (xdotool windowclose): the main
        // window then ends the program, a modal dialog closes as the window manager's Close.
        onForeignDestroy(this, [form = QPointer<TForm>(this)] {
            if (form)
                form->nativeWindowDestroyed();
        });
    }
    if (m_placed)
        return;
    m_placed = true;
    // Centred on the screen the first time, frame and title bar included; afterwards Qt
    // keeps where the user moved it. With the frame known the client area is placed;
    // otherwise the position given is the frame's corner.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QMargins frame = expectedFrameMargins(this);
        const QSize whole = size().grownBy(frame);
        const QRect area = screen->geometry();
        const QPoint framePosition(area.left() + (area.width() - whole.width()) / 2,
            area.top() + (area.height() - whole.height()) / 2);
        if (frame.isNull())
            move(framePosition); // the frame's corner, wherever the frame ends
        else
            setGeometry(QRect(framePosition + QPoint(frame.left(), frame.top()), size()));
    }
}

void TForm::focusActiveControl()
{
    if (m_activeControl && m_activeControl->isVisibleTo(this) && m_activeControl->isEnabled())
        m_activeControl->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm::showCentred()
{
    placeOnFirstShow();
    show();
    focusActiveControl();
}

int TForm::ShowModal()
{
    ModalResult = mrNone;
    placeOnFirstShow();
    setWindowModality(Qt::ApplicationModal);
    m_showingModally = true;
    show();
    focusActiveControl();
    // After the form is visible and before the user can act.
    handleEvent(OnActivate);
    // Only ShowModal runs a dialog's loop; endModalIfDone() ends it.
    if (m_showingModally)
        exec();
    return ModalResult;
}

void TForm::Close()
{
    if (m_showingModally) {
        ModalResult = mrCancel;
        return;
    }
    if (isVisible()) {
        QWidget::close(); // closeEvent runs OnClose
        return;
    }
    runGuarded(OnClose);
    if (Application.MainForm() == this)
        Application.Terminate();
}

void TForm::handleEvent(const std::function<void()>& handler)
{
    runGuarded(handler);
    endModalIfDone();
}

void TForm::endModalIfDone()
{
    if (!m_showingModally || ModalResult == mrNone || m_ending)
        return;
    m_ending = true;
    runGuarded(OnClose);
    m_showingModally = false;
    done(ModalResult);
    m_ending = false;
}

TBitBtn* TForm::findButton(bool cancel) const
{
    for (TBitBtn* button : findChildren<TBitBtn*>()) {
        if ((cancel ? button->Cancel() : button->Default()) && button->isVisible()
            && button->isEnabled())
            return button;
    }
    return nullptr;
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The focused button, else the default one.
        TBitBtn* target = dynamic_cast<TBitBtn*>(QApplication::focusWidget());
        if (!target || target->window() != this || !target->isEnabled())
            target = findButton(false);
        if (target)
            target->click();
        event->accept();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        // Without a Cancel button Esc does nothing (QDialog would reject).
        if (TBitBtn* cancel = findButton(true))
            cancel->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm::nativeWindowDestroyed()
{
    // Qt still holds the dead window; a new one is made at the next showing.
    m_watched = false;
    if (Application.MainForm() == this) {
        runGuarded(OnClose);
        Application.Terminate();
        return;
    }
    if (m_showingModally) {
        ModalResult = mrCancel;
        endModalIfDone();
    }
    destroy();
}

void TForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A modal dialog has no minimise box, and a minimised one would leave a main window
    // that takes no input: a window manager that minimises it anyway sees it come back.
    if (event->type() == QEvent::WindowStateChange && m_showingModally
        && (windowState() & Qt::WindowMinimized)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_showingModally)
                    return;
                setWindowState(windowState() & ~Qt::WindowMinimized);
                show();
                raise();
                activateWindow();
            },
            Qt::QueuedConnection);
    }
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    if (m_showingModally) {
        // The window manager's Close acts like Close: the modal loop ends after this event.
        // It ends from the queue, once Qt has finished with the close event: a dialog ended
        // while Qt is still closing it only hides and leaves no window active.
        event->ignore();
        runGuarded([this] { Close(); });
        QMetaObject::invokeMethod(
            this, [this] { endModalIfDone(); }, Qt::QueuedConnection);
        return;
    }
    runGuarded(OnClose);
    event->accept();
    if (Application.MainForm() == this)
        Application.Terminate();
}
