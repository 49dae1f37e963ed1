#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/formats.h"
#include "text/faces.h"
#include "video/font.h"

namespace {

// ASS colours are &HAABBGGRR.
std::string asscolour(uint32_t rgb) {
    char b[16];
    std::snprintf(b, sizeof b, "&H00%02X%02X%02X", rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
    return b;
}

// Braces open override blocks and a backslash starts a tag: neither may come from the lyrics.
std::string asstext(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '{') o += '(';
        else if (c == '}') o += ')';
        else if (c != '\\') o += c;
    }
    return o;
}

int64_t cs(double us) { return us > 0 ? static_cast<int64_t>(std::floor(us / 10000 + 0.5)) : 0; }

}  // namespace

std::string wrass(const Cxlyrics& lyr, const std::vector<double>& ends, const Cassstyle& st) {
    // The video's line height and margins at this picture size.
    const int32_t cell = std::max(8, st.height * 28 / 400), m = st.height * 12 / 100;
    std::string out = "[Script Info]\nTitle: " + asstext(lyr.artist + " - " + lyr.title) +
                      "\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\nPlayResX: " +
                      std::to_string(st.width) + "\nPlayResY: " + std::to_string(st.height) + "\n\n";
    out += "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
           "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
           "Alignment, MarginL, MarginR, MarginV, Encoding\n";
    // The video's outline where it has one, else the background's colour.
    const uint32_t outline = st.colours.edgew != 0 ? st.colours.edge : st.colours.back;
    // Karaoke fills from the secondary (unsung) to the primary (sung) colour.
    // A player draws what the style names: a family that has the lyrics' script.
    std::string words;
    for (const Cxline& l : lyr.lines) words += l.text();
    const std::u32string all = utf8to32(words);
    // Encoding -1 has libass order and join the whole line by the Unicode bidirectional algorithm;
    // with 1 it orders each syllable alone (as VSFilter does), so a right-to-left line reads backwards.
    const char* encoding = txt::righttoleft(all) ? "-1" : "1";
    out += "Style: Karaoke," + txt::familyfor(all, "Liberation Sans") + "," + std::to_string(cell) + "," +
           asscolour(st.colours.sung) + "," + asscolour(st.colours.unsung) + "," + asscolour(outline) + "," +
           asscolour(st.colours.back) +
           ",0,0,0,0,100,100,0,0,1," + std::to_string(std::max(1, cell / 16)) + ",0,2," + std::to_string(lyrmargin) +
           "," + std::to_string(lyrmargin) + "," + std::to_string(m) + "," + encoding + "\n\n";
    out += "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

    size_t k = 0;
    double prevstart = 0, prevend = 0;
    for (size_t i = 0; i < lyr.lines.size(); ++i) {
        const Cxline& l = lyr.lines[i];
        const double first = l.sylls.front().t;
        // Two rows: a line appears when the one before it starts, or a little before its own start
        // after a pause.
        double show = i == 0 || l.para ? std::max(first - 3e6, i == 0 ? 0.0 : prevend) : prevstart;
        show = std::min(show, first);
        std::vector<double> t;
        for (const Cxsyl& y : l.sylls) t.push_back(y.t);
        double sungend = std::max(ends.size() >= k + l.sylls.size() ? ends[k + l.sylls.size() - 1] : t.back(), t.back());
        double hide = sungend + 500000;
        if (i + 1 < lyr.lines.size()) hide = std::min(hide, lyr.lines[i + 1].sylls.front().t);
        hide = std::max(hide, sungend);
        const int64_t s0 = cs(show);
        std::string text;
        if (cs(first) > s0) text += "{\\k" + std::to_string(cs(first) - s0) + "}";
        // A syllable of no length (a letter whose next event comes at the same tick) is lit with the
        // one it starts with: renderers light a {\k0} with the syllable before it.
        std::string pending;
        for (size_t j = 0; j < t.size(); ++j) {
            double next = j + 1 < t.size() ? t[j + 1] : sungend;
            int64_t k = std::max<int64_t>(0, cs(next) - cs(t[j]));
            if (k == 0 && j + 1 < t.size()) {
                pending += asstext(l.sylls[j].text);
                continue;
            }
            text += "{\\k" + std::to_string(std::max<int64_t>(1, k)) + "}" + pending + asstext(l.sylls[j].text);
            pending.clear();
        }
        const int row = static_cast<int>(i % 2);
        out += "Dialogue: 0," + asstime(show) + "," + asstime(std::max(hide, show + 10000)) + ",Karaoke,,0,0," +
               std::to_string(row == 0 ? m + cell + m / 2 : m) + ",," + text + "\n";
        k += l.sylls.size();
        prevstart = first;
        prevend = hide;
    }
    return out;
}
