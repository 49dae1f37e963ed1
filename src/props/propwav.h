// The WAVE page of the file properties, shared by the desktop sheet and `canzio info`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "props/propmid.h"  // Cpropfield

struct Cwavprops {
    bool empty = true;  // no file, or no such file: every value stays empty
    std::string file;
    uint32_t seconds = 0;
    std::string length;  // "%02u:%02u"; empty when the header is not a WAVE header at all
    std::string audio;   // "PCM, %u Sps, %u bits, %s"

    // "File:", "Media length:", "Audio Format:".
    std::vector<Cpropfield> fields() const;
};

// Fills the page for the WAVE file at path ("" = no current WAVE file). A header the reader
// refuses shows its message box; the page then shows 00:00 and the format the header states.
Cwavprops propwav(const std::string& path);
