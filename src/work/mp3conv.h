// WAVE to MP3 and MP3 to WAVE through the console program "RU3Zevor" in the program folder: the
// work of the MP3 converter dialog and of "canzio mp3", without any toolkit.
#pragma once
#include <string>
#include <vector>

#include "work/toolconv.h"

struct Csongtags;

// An encoding line: the digits right before the first '%' (0 when there are none) and the text
// between the next two '|' after it, as in "37%|00:12 / 00:33|". False when the piece has no '%'
// or not two bars after it.
bool mp3encprogress(const char* piece, int& pct, std::string& text);
// A decoding line "Frame# 150/600": 25 and "150/600". False without it or with a total of 0.
bool mp3decprogress(const char* piece, int& pct, std::string& text);

class Cmp3conv : public Ctoolconv {
public:
    enum kind { none = 0, wave = 1, mp3 = 2 };
    // By extension, without regard to case.
    static kind kindof(const std::string& path);
    // Where a dropped file of kind k goes, given the kinds on both sides: true for the input.
    // A first file becomes the input, a file of the other kind dropped next the output.
    static bool dropsinput(kind k, kind in, kind out);

    explicit Cmp3conv(std::string progdir, progfn prog = {}, donefn done = {});
    Cmp3conv(std::string progdir, Cworklis* lis);
    ~Cmp3conv() override;

    static std::string program(const std::string& progdir);
    static std::vector<std::string> arguments(const std::string& in, const std::string& out, bool decode,
                                              const std::vector<std::string>& tags = {});
    // The MP3's tags from a song (title, artist, album, year, genre), as "key=value".
    static std::vector<std::string> tagsof(const Csongtags& t);
    // Tags for the next encoding; without them the encoder names the MP3 after its file.
    void settags(std::vector<std::string> t) { tags = std::move(t); }

    // Accepts only WAVE to MP3 and MP3 to WAVE, and an input that exists (else the tool's warning);
    // then starts the program. False when nothing was started.
    bool start(const std::string& in, const std::string& out);
    bool decoding() const { return dec; }

private:
    bool parse(const char* piece, int& pct, std::string& text) override;

    bool dec = false;
    std::vector<std::string> tags;
};
