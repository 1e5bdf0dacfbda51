#pragma once

// Uses Qt. The application object: title, icon, the program's windows and the event loop.
// It owns every form created with CreateForm and destroys them when Run ends.

#include "platform/exceptions.h"

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

class TForm;

class TIcon {
public:
    // Checks the file as the legacy icon loader did (header only) and remembers its name.
    void LoadFromFile(const std::string& fileName);
    const std::string& fileName() const { return m_fileName; }

private:
    std::string m_fileName;
};

class TApplication {
public:
    // Needs the QApplication. Sets the window font and the start-up icon; forms may be
    // created afterwards.
    void Initialize();

    // The program file's name without directory and extension ("korven").
    std::string Title() const;

    TIcon Icon;

    // Makes a form: the reference is set before the form's construction runs (and reset
    // when construction fails, the error passing on), the window is built hidden, then
    // its OnCreate runs through the event guard, so an error there is shown and creation
    // goes on. The first form created becomes the main form.
    template <class T> void CreateForm(T*& reference)
    {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        T* form = nullptr;
        try {
            form = new (memory) T();
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        adoptForm(form, [&reference] { reference = nullptr; });
    }

    // Shows the main form, runs the event loop until the main form closes, then destroys
    // every form (and resets their references). Returns the exit code, 0.
    int Run();
    // Ends the event loop (the main form's closing calls it).
    void Terminate();
    // Destroys every form without running the loop (start-up failures, tests).
    void destroyForms();

    TForm* MainForm() const { return m_mainForm; }

    // The per-event error box for an error raised in a handler.
    void HandleException(const std::exception& e);
    // The top-level report of an error that no handler caught (start-up): the
    // system-modal "Application Error" box.
    void ShowApplicationError(const std::exception& e);
    // The three lines of that box.
    std::string applicationErrorText(const std::exception& e) const;

private:
    void adoptForm(TForm* form, std::function<void()> resetReference);

    struct OwnedForm {
        TForm* form;
        std::function<void()> resetReference;
    };
    std::vector<OwnedForm> m_forms;
    TForm* m_mainForm = nullptr;
    bool m_terminated = false;
};

// Program-wide, as the legacy program has it.
extern TApplication Application;

// The class name of a program error, or "Exception" for a foreign std::exception.
std::string exceptionClassName(const std::exception& e);
