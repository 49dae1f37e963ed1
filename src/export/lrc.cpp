/*
 * Writes the LRC lyric format: a header of tags, then each lyric line stamped with its first
 * syllable's time. The enhanced form also stamps every syllable and closes each line with the end
 * of its last syllable.
 */
#include "export/formats.h"

namespace {
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}
// Brackets would read as a tag; the text keeps its look.
std::string lrctext(const std::string& s) {
    std::string o;
    for (char c : s) o += c == '[' ? '(' : c == ']' ? ')' : c;
    return o;
}
}  // namespace

std::string wrlrc(const Cxlyrics& lyr, const std::vector<double>& ends, bool enhanced) {
    std::string out = "[ti:" + lrctext(lyr.title) + "]\n";
    if (lyr.tagged) out += "[ar:" + lrctext(lyr.artist) + "]\n";
    if (!lyr.album.empty()) out += "[al:" + lrctext(lyr.album) + "]\n";
    if (!lyr.language.empty()) out += "[la:" + lrctext(lyr.language) + "]\n";
    out += "[by:" + lrctext(lyr.by.empty() ? std::string("Canzio") : lyr.by) + "]\n";
    // The length tag keeps only the minutes and seconds of lrctime's text, so "03:25.47" becomes
    // "03:25".
    out += "[length:" + lrctime(lyr.end).substr(0, 5) + "]\n[re:Canzio]\n";
    size_t k = 0;
    for (const Cxline& l : lyr.lines) {
        out += "[" + lrctime(l.sylls.front().t) + "]";
        if (!enhanced) {
            out += lrctext(trimmed(l.text()));
            k += l.sylls.size();
        } else {
            for (const Cxsyl& y : l.sylls) out += "<" + lrctime(y.t) + ">" + lrctext(y.text), ++k;
            // k counts syllables over all lines, so ends[k - 1] belongs to this line's last
            // syllable. When ends is too short, the line closes at that syllable's start instead.
            out += "<" + lrctime(k > 0 && k <= ends.size() ? ends[k - 1] : l.sylls.back().t) + ">";
        }
        out += "\n";
    }
    return out;
}
