#include "shell/startup.h"

#include "extras/about_box.h"
#include "platform/application.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"
#include "shell/value_entry.h"

int startKorven()
{
    Application.Initialize();
    try {
        // Resolved against the current directory, not the program's own.
        Application.Icon.LoadFromFile("EARTH.ICO");
        Application.CreateForm(Form1);
        Application.CreateForm(Form2);
        Application.CreateForm(Form3);
        Application.CreateForm(Form4);
        return Application.Run();
    } catch (const std::exception& e) {
        // Nothing handles an error before the event loop: the top-level report, then exit 1.
        Application.destroyForms();
        Application.ShowApplicationError(e);
        return 1;
    }
}
