#include "platform/application.h"

#include "platform/bundled_fonts.h"
#include "platform/event_guard.h"
#include "platform/forms.h"
#include "platform/icon_file.h"
#include "platform/message_reporter.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include <cstdint>
#include <cstdio>
#include <typeinfo>

TApplication Application;

void TIcon::LoadFromFile(const std::string& fileName)
{
    checkIconFile(fileName);
    m_fileName = fileName;
}

void TApplication::Initialize()
{
    // Before any window measures text: every font of the program is one of these faces.
    registerBundledFonts();
    QApplication::setFont(TForm::systemFont());
    // The program file's own icon, for windows without one; EARTH.ICO holds the same globe
    // and is only checked (its picture would be decoded only when first drawn).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/korven/globe.xpm")));
    // The main form's end ends the program, whatever other windows Qt still knows.
    QApplication::setQuitOnLastWindowClosed(false);
}

std::string TApplication::Title() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
}

void TApplication::adoptForm(TForm* form, std::function<void()> resetReference)
{
    m_forms.push_back({ form, std::move(resetReference) });
    if (!m_mainForm)
        m_mainForm = form;
    runGuarded(form->OnCreate);
}

int TApplication::Run()
{
    if (m_mainForm && !m_terminated) {
        m_mainForm->showCentred();
        QApplication::exec();
    }
    destroyForms();
    return 0;
}

void TApplication::Terminate()
{
    m_terminated = true;
    QCoreApplication::exit(0);
}

void TApplication::destroyForms()
{
    while (!m_forms.empty()) {
        OwnedForm owned = std::move(m_forms.back());
        m_forms.pop_back();
        owned.resetReference();
        delete owned.form;
    }
    m_mainForm = nullptr;
    m_terminated = false;
}

void TApplication::HandleException(const std::exception& e)
{
    messageReporter().showMessage(
        { Title(), errorBoxText(exceptionMessage(e)), MessageIcon::Stop, false });
}

std::string exceptionClassName(const std::exception& e)
{
    if (auto program = dynamic_cast<const Exception*>(&e))
        return program->className();
    return "Exception";
}

std::string TApplication::applicationErrorText(const std::exception& e) const
{
    // A segment:offset-looking address, as the legacy report wrote one; the value only
    // tells reports of different error classes apart.
    const auto where = reinterpret_cast<std::uintptr_t>(&typeid(e));
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", unsigned(where >> 16) & 0xFFFFu,
        unsigned(where) & 0xFFFFu);
    return "Exception " + exceptionClassName(e) + " in\nmodule " + Title() + " at " + address
        + ".\n" + withFullStop(exceptionMessage(e));
}

void TApplication::ShowApplicationError(const std::exception& e)
{
    messageReporter().showMessage(
        { "Application Error", applicationErrorText(e), MessageIcon::Stop, true });
}
