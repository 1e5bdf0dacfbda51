#pragma once

// Uses Qt. The form: a window built hidden from its layout, shown modally with ShowModal.
//
// What the program relies on, and Qt does differently by default:
// - a modal form closes as soon as its ModalResult is non-zero after an event, and
//   Close only sets ModalResult to mrCancel while the form shows modally;
// - Enter clicks the focused button or else the default one; Esc clicks the Cancel
//   button and does nothing in a form without one (QDialog would reject);
// - the window manager's Close (Alt+F4) acts like Close;
// - OnCreate/OnActivate/OnClose run through the event guard;
// - the form remembers the control that last had the focus and focuses it again when
//   shown (ActiveControl);
// - centred on the screen when first shown, frame included, later where the user left it;
// - a modal form cannot be minimised; a native window destroyed by another client closes
//   the form (and ends the program for the main form).

#include <QDialog>
#include <QFont>
#include <QPointer>

#include <functional>
#include <string>

class TBitBtn;

enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
};

class TForm : public QDialog {
public:
    // kind: the main window is a normal top-level window, the others dialogs.
    enum class Kind { MainWindow, Dialog };
    TForm(Kind kind, int clientWidth, int clientHeight);
    ~TForm() override;

    // Legacy name of the window title.
    void SetCaption(const std::string& caption);
    std::string Caption() const;

    // Shows the form and runs its modal loop; returns the modal result once it closes.
    int ShowModal();
    // While showing modally: ModalResult = mrCancel, the form closes after the running
    // event. Otherwise: OnClose runs and the form hides (the main form ends the program).
    void Close();
    bool showingModally() const { return m_showingModally; }

    int ModalResult = mrNone;

    QWidget* ActiveControl() const { return m_activeControl; }
    void SetActiveControl(QWidget* control);

    std::function<void()> OnCreate;
    std::function<void()> OnActivate;
    std::function<void()> OnClose;

    // Runs a handler of this form (or of one of its controls) through the event guard,
    // then closes the form when the handler left a modal result.
    void handleEvent(const std::function<void()>& handler);

    // The main window is placed centred when first shown.
    void showCentred();

    // "System", height -13: the window font of every form.
    static QFont systemFont();

    // Another client destroyed the native window.
    void nativeWindowDestroyed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeOnFirstShow();
    void focusActiveControl();
    void endModalIfDone();
    TBitBtn* findButton(bool cancel) const;

    Kind m_kind;
    QPointer<QWidget> m_activeControl;
    bool m_placed = false;
    bool m_watched = false;
    bool m_showingModally = false;
    bool m_ending = false;
};
