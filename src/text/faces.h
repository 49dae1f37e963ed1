// The faces a line of lyrics is drawn with: the lyric font first, then, for each character it
// lacks, the first installed face that has it in fontconfig's order for a sans-serif face.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace txt {

// Told once per script (by its Unicode name, "Arab", "Thai"...) that no installed font draws; by
// default one line on standard error. Text of such a script is left out, never drawn as boxes.
using missingfn = std::function<void(const std::string& script)>;
void setmissing(missingfn fn);

// Faces at one size. Face 0 is the caller's (FreeType handles are passed as void* so that
// callers need not include FreeType); the others are opened on first use and sized to the same
// pixels per em.
class Cfaces {
public:
    Cfaces(void* ftlib, void* primary, bool mono);
    ~Cfaces();
    Cfaces(const Cfaces&) = delete;
    Cfaces& operator=(const Cfaces&) = delete;

    void* face(int i) const { return i >= 0 && size_t(i) < faces.size() ? faces[size_t(i)] : nullptr; }
    void* hbfont(int i);  // hb_font_t* of face i
    // The face that draws c: 0 when the lyric font has it; -1 when no face does.
    int facefor(char32_t c);
    // The face that draws every character of s (a run of one script, or one cluster), so that no
    // cluster is shaped over two fonts: the lyric font when it has them all, else the first
    // installed face that does; -1 when none has them all. Spaces and controls need not be had.
    int faceforall(std::u32string_view s);
    bool has(int i, char32_t c);
    // Text the lyric font draws one glyph after another, left to right, with no shaping: every
    // Western line. It keeps the glyph-by-glyph drawing it always had.
    bool plain(std::u32string_view s);
    int loadflags() const;
    bool mono() const { return monochrome; }

private:
    void* lib;
    bool monochrome;
    std::vector<void*> faces;
    std::vector<void*> fonts;
    std::unordered_map<int, int> opened;  // fallback index to face index
    std::unordered_map<char32_t, int> chosen;
    std::unordered_map<std::u32string, int> chosenall;
    int open(int fallback);  // face index of a fallback, opened on first use; -1 when it cannot be
};

// The family to name for text in a file that a player draws (a subtitle style): preferred when it
// has every character of text, else the installed family that has the most of them.
// Chinese, Japanese and Korean text gets the face made for its language.
std::string familyfor(std::u32string_view text, const std::string& preferred);

// Whether text holds letters of a right-to-left script (Hebrew, Arabic...).
bool righttoleft(std::u32string_view text);

// Scripts that join, reorder or run right to left, and the marks and controls of text layout.
bool needsshaping(char32_t c);

}  // namespace txt
