// The icon header check must never read past its input and must raise exactly the
// two errors its header rules give.

#include "platform/exceptions.h"
#include "platform/icon_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool tooShort = size < 6;
    const bool notAnIcon = !tooShort && data[2] > 1;
    try {
        checkIconHeader(data, size);
        if (tooShort || notAnIcon)
            std::abort();
    } catch (const EReadError&) {
        if (!tooShort)
            std::abort();
    } catch (const EInvalidGraphic&) {
        if (tooShort || !notAnIcon)
            std::abort();
    }
    return 0;
}
