#include "platform/controls.h"

#include "platform/event_guard.h"
#include "platform/qt_text_renderer.h"

#include <QFocusEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QValidator>

#include <algorithm>
#include <iterator>

QColor qColor(TColor colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

std::string limitedText(const QString& text) { return text.left(maxTextLength).toStdString(); }

void placeControl(QWidget* control, int left, int top, int width, int height)
{
    control->setGeometry(left, top, width, height);
}

TForm* owningForm(const QWidget* control) { return dynamic_cast<TForm*>(control->window()); }

namespace {

// A control's handler runs through its form's guard, so a modal form can close after it.
void runControlHandler(QWidget* control, const std::function<void()>& handler)
{
    if (TForm* form = owningForm(control))
        form->handleEvent(handler);
    else
        runGuarded(handler);
}

// The stock glyphs: from the resources, or drawn here when the file is missing.
QPixmap stockGlyph(TBitBtnKind kind)
{
    const QString name = kind == TBitBtnKind::bkOK ? QStringLiteral(":/korven/ok.xpm")
                                                   : QStringLiteral(":/korven/cancel.xpm");
    QPixmap glyph(name);
    if (!glyph.isNull())
        return glyph;
    // Two 16x16 pictures on an olive ground (the transparent colour), normal then disabled.
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(QColor(0x80, 0x80, 0x00));
    QPainter painter(&image);
    for (int half = 0; half < 2; ++half) {
        const QColor colour = half == 0
            ? (kind == TBitBtnKind::bkOK ? QColor(0x00, 0x80, 0x00) : QColor(0xFF, 0x00, 0x00))
            : QColor(0x80, 0x80, 0x80);
        painter.setPen(QPen(colour, 2));
        const int x = half * 16;
        if (kind == TBitBtnKind::bkOK) {
            painter.drawLine(x + 2, 8, x + 6, 12);
            painter.drawLine(x + 6, 12, x + 13, 3);
        } else {
            painter.drawLine(x + 3, 3, x + 12, 12);
            painter.drawLine(x + 12, 3, x + 3, 12);
        }
    }
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap withTransparent(const QImage& picture, QRgb transparent)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == (transparent & 0x00FFFFFF) && qAlpha(line[x]) != 0)
                line[x] = 0;
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

// --- TImage

TImage::TImage(QWidget* parent, int left, int top, int width, int height)
    : QWidget(parent)
{
    placeControl(this, left, top, width, height);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TCanvas& TImage::Canvas()
{
    if (!m_canvas) {
        m_bitmap = std::make_unique<TBitmap>(width(), height(), clWhite);
        m_canvas = std::make_unique<TCanvas>(*m_bitmap, &qtTextRenderer());
        m_canvas->OnChange = [this] { update(); };
        update();
    }
    return *m_canvas;
}

void TImage::paintEvent(QPaintEvent*)
{
    if (!m_bitmap)
        return;
    QPainter painter(this);
    // Unscaled at the top-left corner.
    painter.drawImage(QPoint(0, 0), toQImage(*m_bitmap));
}

// --- TPanel

TPanel::TPanel(QWidget* parent, int left, int top, int width, int height)
    : QWidget(parent)
{
    placeControl(this, left, top, width, height);
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetCaption(const std::string& caption)
{
    const QString text = QString::fromStdString(caption);
    if (text == m_caption)
        return;
    m_caption = text;
    update();
}

std::string TPanel::Caption() const { return limitedText(m_caption); }

void TPanel::SetColor(TColor colour)
{
    m_colour = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, qColor(colour));
    setPalette(p);
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    painter.fillRect(r, m_colour ? qColor(*m_colour) : palette().color(QPalette::Button));
    const QColor highlight = Qt::white;
    const QColor shadow(0x80, 0x80, 0x80);
    auto bevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone)
            return;
        const bool raised = cut == TBevelCut::bvRaised;
        painter.setPen(raised ? highlight : shadow);
        painter.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        painter.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        painter.setPen(raised ? shadow : highlight);
        painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
        painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    };
    bevel(BevelOuter);
    bevel(BevelInner);
    if (!m_caption.isEmpty()) {
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r, Qt::AlignCenter, m_caption);
    }
}

// --- TLabel

TLabel::TLabel(
    QWidget* parent, int left, int top, const std::string& caption, std::optional<QFont> font)
    : QLabel(parent)
    , m_autoSize(true)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (font)
        setFont(*font);
    move(left, top);
    SetCaption(caption);
    autoSize();
}

TLabel::TLabel(QWidget* parent, int left, int top, int width, int height,
    const std::string& caption, std::optional<QFont> font)
    : QLabel(parent)
    , m_autoSize(false)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (font)
        setFont(*font);
    placeControl(this, left, top, width, height);
    SetCaption(caption);
}

void TLabel::SetCaption(const std::string& caption)
{
    const QString value = QString::fromStdString(caption);
    if (value == text())
        return;
    setText(value);
    if (m_autoSize)
        autoSize();
}

std::string TLabel::Caption() const { return limitedText(text()); }

void TLabel::autoSize()
{
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text()), std::max(16, metrics.height()));
}

// --- TBitBtn

TBitBtn::TBitBtn(QWidget* parent, int left, int top, int width, int height, TBitBtnKind kind)
    : QPushButton(parent)
    , m_kind(kind)
{
    placeControl(this, left, top, width, height);
    // Enter and Esc are the form's business (focused button, default, cancel).
    setAutoDefault(false);
    if (kind == TBitBtnKind::bkOK) {
        setText(QStringLiteral("OK"));
        SetDefault(true);
        ModalResult = mrOk;
        SetGlyph(stockGlyph(kind));
    } else if (kind == TBitBtnKind::bkCancel) {
        setText(QStringLiteral("Cancel"));
        m_cancel = true;
        ModalResult = mrCancel;
        SetGlyph(stockGlyph(kind));
    }
    connect(this, &QPushButton::clicked, this, [this] { clickedByUser(); });
}

void TBitBtn::SetDefault(bool value)
{
    m_default = value;
    setDefault(value);
}

void TBitBtn::SetGlyph(const QPixmap& glyph)
{
    if (glyph.isNull()) {
        setIcon(QIcon());
        return;
    }
    const QImage image = glyph.toImage();
    const int h = image.height();
    // As many pictures as fit side by side; the first normal, the second disabled.
    const int count = (h > 0 && image.width() % h == 0) ? std::clamp(image.width() / h, 1, 4) : 1;
    const int w = image.width() / count;
    const QRgb transparent = image.pixel(0, h - 1);
    QIcon icon;
    icon.addPixmap(withTransparent(image.copy(0, 0, w, h), transparent), QIcon::Normal);
    if (count >= 2)
        icon.addPixmap(withTransparent(image.copy(w, 0, w, h), transparent), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(w, h));
}

void TBitBtn::SetHint(const std::string& hint) { setToolTip(QString::fromStdString(hint)); }

void TBitBtn::clickedByUser()
{
    runControlHandler(this, [this] {
        // The stock buttons set the form's modal result before their handler runs.
        if (ModalResult != mrNone) {
            if (TForm* form = owningForm(this))
                form->ModalResult = ModalResult;
        }
        if (OnClick)
            OnClick();
    });
}

// --- TRadioButton

TRadioButton::TRadioButton(
    QWidget* parent, int left, int top, int width, int height, const std::string& caption)
    : QRadioButton(QString::fromStdString(caption), parent)
{
    placeControl(this, left, top, width, height);
    // The group rules are ours (see SetChecked).
    setAutoExclusive(false);
    setFocusPolicy(Qt::ClickFocus);
}

void TRadioButton::SetChecked(bool value)
{
    if (value == isChecked())
        return;
    QAbstractButton::setChecked(value);
    // Only the checked button is a tab stop.
    setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
    if (!value)
        return;
    if (QWidget* parent = parentWidget()) {
        for (TRadioButton* sibling :
            parent->findChildren<TRadioButton*>(Qt::FindDirectChildrenOnly)) {
            if (sibling != this)
                sibling->SetChecked(false);
        }
    }
    if (OnClick)
        OnClick();
}

void TRadioButton::SetHint(const std::string& hint) { setToolTip(QString::fromStdString(hint)); }

void TRadioButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
    const bool backward = key == Qt::Key_Left || key == Qt::Key_Up;
    QWidget* parent = parentWidget();
    if ((!forward && !backward) || !parent
        || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QRadioButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // The group in layout order, which is also the tab order.
    QList<TRadioButton*> group;
    for (TRadioButton* radio : parent->findChildren<TRadioButton*>(Qt::FindDirectChildrenOnly)) {
        if (radio->isVisibleTo(parent) && radio->isEnabled())
            group.append(radio);
    }
    const qsizetype here = group.indexOf(this);
    if (here < 0 || group.size() < 2)
        return;
    TRadioButton* next = group[(here + (forward ? 1 : group.size() - 1)) % group.size()];
    next->setFocus(Qt::TabFocusReason);
    if (!next->isChecked())
        runControlHandler(next, [next] { next->SetChecked(true); });
}

void TRadioButton::nextCheckState()
{
    // A click on the checked button changes nothing and runs no handler.
    if (isChecked())
        return;
    runControlHandler(this, [this] { SetChecked(true); });
}

// --- TMemo

TMemo::TMemo(QWidget* parent, int left, int top, int width, int height)
    : QPlainTextEdit(parent)
{
    placeControl(this, left, top, width, height);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(2);
    // The legacy field has no context menu (and Qt's would be in English).
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Qt's default wrap (at words, else anywhere) takes seconds on a long pasted text
    // without spaces (15 s for 100 000 digits); breaking anywhere lays it out at once.
    setWordWrapMode(QTextOption::WrapAnywhere);
}

QString TMemo::memoText() const
{
    // toPlainText() would turn a no-break space into a plain one, which StrToInt accepts;
    // the field's text is what was typed or pasted, only its line breaks read as '\n'.
    QString text = document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

std::string TMemo::Text() const { return limitedText(memoText()); }

void TMemo::SetText(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    if (value == memoText())
        return;
    setPlainText(value);
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if ((enter && !WantReturns) || event->key() == Qt::Key_Escape) {
        // Left to the form: Enter clicks the default button, Esc the Cancel one.
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    if (OnEnter && event->reason() != Qt::PopupFocusReason)
        runControlHandler(this, OnEnter);
}

// --- TEdit

bool inWindows1252(char32_t c)
{
    // What 0x80..0x9F stand for; 0x81, 0x8D, 0x8F, 0x90 and 0x9D stand for nothing.
    static constexpr char32_t upper[] = { 0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178 };
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return true;
    return std::find(std::begin(upper), std::end(upper), c) != std::end(upper);
}

// The legacy edit control holds ANSI text: a character Windows-1252 lacks becomes "?", and
// the length limit counts characters. Qt's own limit counts UTF-16 units and would cut a
// pasted emoji in half, so it is off and enforced here: an insertion is cut to what fits,
// and one that no longer fits at all is refused.
class AnsiValidator : public QValidator {
public:
    explicit AnsiValidator(TEdit* edit)
        : QValidator(edit)
        , m_edit(edit)
    {
    }

    State validate(QString& input, int& pos) const override
    {
        QString mapped;
        int mappedPos = -1;
        const QList<uint> codePoints = input.toUcs4();
        int units = 0;
        for (uint c : codePoints) {
            if (units >= pos && mappedPos < 0)
                mappedPos = int(mapped.size());
            mapped.append(inWindows1252(char32_t(c)) ? QChar(char16_t(c)) : QChar(u'?'));
            units += c > 0xFFFF ? 2 : 1;
        }
        if (mappedPos < 0)
            mappedPos = int(mapped.size());
        const int limit = m_edit->m_maxLength;
        if (limit <= 0 || mapped.size() <= limit) {
            input = mapped;
            pos = mappedPos;
            return Acceptable;
        }
        // Too long: keep the old text around the insertion and as much inserted as fits.
        // The text before this change (text() already holds the change).
        const QString& old = m_edit->m_accepted;
        qsizetype prefix = 0;
        while (prefix < old.size() && prefix < mapped.size() && old[prefix] == mapped[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < old.size() - prefix && suffix < mapped.size() - prefix
            && old[old.size() - 1 - suffix] == mapped[mapped.size() - 1 - suffix])
            ++suffix;
        const qsizetype room = limit - prefix - suffix;
        if (room <= 0)
            return Invalid;
        input = mapped.left(prefix) + mapped.mid(prefix, room) + mapped.right(suffix);
        pos = int(prefix + room);
        return Acceptable;
    }

private:
    TEdit* m_edit;
};

TEdit::TEdit(QWidget* parent, int left, int top, int width, int height)
    : QLineEdit(parent)
{
    placeControl(this, left, top, width, height);
    // The legacy field has no context menu (and Qt's would be in English).
    setContextMenuPolicy(Qt::PreventContextMenu);
    setValidator(new AnsiValidator(this));
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) { m_accepted = now; });
}

std::string TEdit::Text() const { return limitedText(text()); }

void TEdit::SetText(const std::string& value)
{
    const QString q = QString::fromStdString(value);
    if (q == text())
        return;
    setText(q);
}

void TEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (OnEnter && event->reason() != Qt::PopupFocusReason)
        runControlHandler(this, OnEnter);
}
