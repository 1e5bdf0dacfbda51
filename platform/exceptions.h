#pragma once

#include <stdexcept>
#include <string>

// Plain C++. The errors the legacy platform raised. Each carries its class name, because
// the start-up report names it ("Exception EFOpenError in ...").
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message)
        , m_message(message)
    {
    }
    virtual const char* className() const { return "Exception"; }
    // Kept whole: a quoted field may hold a NUL byte, where what() would stop.
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

#define KORVEN_DECLARE_EXCEPTION(Name)                                                             \
    class Name : public Exception {                                                                \
    public:                                                                                        \
        using Exception::Exception;                                                                \
        const char* className() const override { return #Name; }                                   \
    }

KORVEN_DECLARE_EXCEPTION(EConvertError); // StrToInt
KORVEN_DECLARE_EXCEPTION(EFOpenError); // "Cannot open file %s"
KORVEN_DECLARE_EXCEPTION(EReadError); // "Stream read error"
KORVEN_DECLARE_EXCEPTION(EInvalidGraphic); // "Icon image is not valid"
KORVEN_DECLARE_EXCEPTION(EPrinter); // "Printer selected is not valid", "Printing in progress"

#undef KORVEN_DECLARE_EXCEPTION

// The message of any error, whole for our own.
inline std::string exceptionMessage(const std::exception& e)
{
    if (auto own = dynamic_cast<const Exception*>(&e))
        return own->message();
    return e.what();
}

// The text shown in an error box: the message with a full stop always added.
inline std::string errorBoxText(const std::string& message) { return message + "."; }

// The last line of the start-up report: a full stop only when missing.
inline std::string withFullStop(const std::string& message)
{
    if (!message.empty() && message.back() == '.')
        return message;
    return message + ".";
}
