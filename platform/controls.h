#pragma once

// Uses Qt. The controls the forms are built from, with the legacy rules the program relies on:
// text getters give at most 255 characters, setting a text to the value it already has
// changes nothing, handlers run through the owning form's event guard.

#include "platform/canvas.h"
#include "platform/forms.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using TColor = std::uint32_t; // 0x00BBGGRR

// The colour the program writes (0x00BBGGRR) as Qt's.
QColor qColor(TColor colour);

// The legacy limit of control texts read by the program.
constexpr int maxTextLength = 255;
std::string limitedText(const QString& text);

// Places a control at its layout position (relative to its parent's client area).
void placeControl(QWidget* control, int left, int top, int width, int height);

// The form a control belongs to (its window), or nullptr.
TForm* owningForm(const QWidget* control);

class TImage : public QWidget {
public:
    TImage(QWidget* parent, int left, int top, int width, int height);
    // The first use creates a white bitmap of the control's size; drawing repaints.
    TCanvas& Canvas();
    bool hasBitmap() const { return m_bitmap != nullptr; }
    int Width() const { return width(); }
    int Height() const { return height(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<TBitmap> m_bitmap;
    std::unique_ptr<TCanvas> m_canvas;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public QWidget {
public:
    TPanel(QWidget* parent, int left, int top, int width, int height);
    void SetCaption(const std::string& caption);
    std::string Caption() const;
    QString captionText() const { return m_caption; }
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    TBevelCut BevelInner = TBevelCut::bvNone;
    void SetColor(TColor colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    std::optional<TColor> m_colour;
};

class TLabel : public QLabel {
public:
    // Sized to its caption (auto-size), 16 pixels high.
    TLabel(QWidget* parent, int left, int top, const std::string& caption,
        std::optional<QFont> font = std::nullopt);
    // At a stored size; the caption sits at the top-left.
    TLabel(QWidget* parent, int left, int top, int width, int height, const std::string& caption,
        std::optional<QFont> font = std::nullopt);
    void SetCaption(const std::string& caption);
    std::string Caption() const;

private:
    void autoSize();
    bool m_autoSize;
};

enum class TBitBtnKind { bkCustom, bkOK, bkCancel };

class TBitBtn : public QPushButton {
public:
    TBitBtn(QWidget* parent, int left, int top, int width, int height,
        TBitBtnKind kind = TBitBtnKind::bkCustom);

    TBitBtnKind Kind() const { return m_kind; }
    // Enter clicks it when the focus is on no other button.
    bool Default() const { return m_default; }
    void SetDefault(bool value);
    // Esc clicks it.
    bool Cancel() const { return m_cancel; }
    int ModalResult = mrNone;

    // A two-picture glyph: the left half normal, the right half disabled; the colour of
    // the bottom-left pixel is transparent. A null pixmap leaves the button without one.
    void SetGlyph(const QPixmap& glyph);
    void SetHint(const std::string& hint);

    // Runs after the button has set its form's ModalResult to its own.
    std::function<void()> OnClick;

private:
    void clickedByUser();
    TBitBtnKind m_kind;
    bool m_default = false;
    bool m_cancel = false;
};

class TRadioButton : public QRadioButton {
public:
    TRadioButton(
        QWidget* parent, int left, int top, int width, int height, const std::string& caption);

    bool Checked() const { return isChecked(); }
    // Changing the value stores it and makes the button a tab stop exactly when checked;
    // checking also unchecks the other radio buttons of the same parent and then runs
    // OnClick. Setting the value it already has does nothing.
    void SetChecked(bool value);
    void SetHint(const std::string& hint);

    std::function<void()> OnClick;

protected:
    // A click checks an unchecked button and does nothing on a checked one.
    void nextCheckState() override;
    // The arrow keys move to the previous or next radio button of the same parent (round
    // the group) and check the one they reach, as a click would.
    void keyPressEvent(QKeyEvent* event) override;
};

class TMemo : public QPlainTextEdit {
public:
    TMemo(QWidget* parent, int left, int top, int width, int height);
    std::string Text() const;
    void SetText(const std::string& text);
    void SelectAll() { selectAll(); }
    // Off: Enter does not break the line but reaches the form (default button).
    bool WantReturns = true;
    std::function<void()> OnEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QString memoText() const;
};

class TEdit : public QLineEdit {
public:
    TEdit(QWidget* parent, int left, int top, int width, int height);
    std::string Text() const;
    void SetText(const std::string& text);
    // At most `length` characters (not UTF-16 units); 0 for no limit.
    void SetMaxLength(int length) { m_maxLength = length; }
    int MaxLength() const { return m_maxLength; }
    std::function<void()> OnEnter;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class AnsiValidator;
    int m_maxLength = 0;
    QString m_accepted; // the text as it was before the change being validated
};

// Windows-1252, the code page of the legacy controls: whether it has the character.
bool inWindows1252(char32_t c);
