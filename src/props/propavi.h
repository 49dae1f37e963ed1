// The AVI page of the file properties, shared by the desktop sheet and `canzio info`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "props/propmid.h"  // Cpropfield

constexpr size_t avihdrscan = 2048;  // the page looks at the file's first bytes only

struct Caviprops {
    std::string file;
    bool recognised = false;  // RIFF "AVI " with its main header where expected
    bool hasvideo = false, hasaudio = false;
    // Video stream
    double fps = 0;
    uint32_t seconds = 0, width = 0, height = 0, vbits = 0;
    // Audio stream
    uint32_t rate = 0, abits = 0, chans = 0;
    std::string length;  // "%02u:%02u", with a video stream
    std::string audio;   // "PCM, %u Sps, %u bits, %s", with an audio stream
    std::string video;   // "%u x %u, %u bits, %0.2f Frames/s", with a video stream

    // "File:", "Media length:", "Audio Format:", "Video Format:".
    std::vector<Cpropfield> fields() const;
};

// Reads the first bytes of the AVI file at path ("" = none). Never reports errors: a missing,
// short or unrecognised file leaves everything after "File:" empty.
Caviprops propavi(const std::string& path);
// The same from the file's first bytes (fewer than avihdrscan: nothing is recognised).
Caviprops propavi(const std::string& path, const unsigned char* head, size_t n);
