// The song page of the file properties: the same fields for the desktop sheet and `canzio info`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Cmidfil;

struct Cpropfield {
    std::string label;
    std::string value;
};

struct Cmidprops {
    bool empty = true;  // no song: every value stays empty
    std::string file;
    uint32_t seconds = 0;
    std::string length;  // "%02u:%02u"
    std::string copyright, filetype, version, info, language;
    std::string title[3];
    std::string songtitle, artist;  // as hosts read them (the tags, else the file name)
    std::string encoding;           // of the song's text, as found or named

    // Label and value in page order: "File:", "Media length:", "Copyright:", "FileType:",
    // "Version:", "Information:", "Language:", "Title 1:", "Title 2:", "Title 3:",
    // then "Song title:", "Artist:" and "Encoding:".
    std::vector<Cpropfield> fields() const;
};

// Fills the page from a song (null: no current song). Texts are UTF-8 (decodetext).
Cmidprops propmid(const Cmidfil* song);
