#pragma once

// Uses Qt (the printer layer). A printer backend that only records what it is asked, for the
// rules of TPrinter and of printing the chart without a printing system.

#include "platform/printer.h"

#include <string>
#include <vector>

struct Recorded {
    int opens = 0;
    std::vector<std::string> calls;
    std::string documentName;
    TRect dest, source;
    bool mirrorX = false, mirrorY = false;
    int draws = 0;
    std::string refusal; // what endJob answers
    std::string notSelected = PrinterNotValid; // what a failing open answers
};

class RecordingBackend : public PrinterBackend {
public:
    RecordingBackend(Recorded& record, TPoint page, bool openable = true)
        : m_record(record)
        , m_page(page)
        , m_openable(openable)
    {
    }
    std::string open(const PrinterWait& wait) override
    {
        ++m_record.opens;
        m_record.calls.push_back("open");
        if (wait)
            wait([] { return true; });
        return m_openable ? std::string() : m_record.notSelected;
    }
    TPoint pageSize() override
    {
        m_record.calls.push_back("pageSize");
        return m_page;
    }
    void beginJob(const std::string& documentName) override
    {
        m_record.calls.push_back("beginJob");
        m_record.documentName = documentName;
    }
    void drawBitmap(
        const TRect& dest, const TBitmap&, const TRect& source, bool mirrorX, bool mirrorY) override
    {
        m_record.calls.push_back("drawBitmap");
        m_record.dest = dest;
        m_record.source = source;
        m_record.mirrorX = mirrorX;
        m_record.mirrorY = mirrorY;
        ++m_record.draws;
    }
    std::string endJob(const PrinterWait& wait) override
    {
        m_record.calls.push_back("endJob");
        if (wait)
            wait([] { return true; });
        return m_record.refusal;
    }

private:
    Recorded& m_record;
    TPoint m_page;
    bool m_openable;
};

using Calls = std::vector<std::string>;
