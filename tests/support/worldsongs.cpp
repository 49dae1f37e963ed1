/*
 * Holds a fixed table of songs and turns each one into a karaoke MIDI image. encodeas converts
 * UTF-8 text to the song's code page with iconv. split cuts a line at '|'. worldlines joins the
 * syllables again as the text export shows them. worldbytes writes a tag track, then a lyric and
 * melody track with one text event and one note per syllable.
 */
#include "support/worldsongs.h"

#include <iconv.h>

#include "support/midiwriter.h"

const std::vector<Cworldsong>& worldsongs() {
    // A function-local static, built on the first call and shared by every later call.
    static const std::vector<Cworldsong> songs = {
        {"russian", "CP1251", "Russian", "rus", "Подмосковные вечера",
         {"Не |слыш|ны |в са|ду |да|же |шо|ро|хи,", "Всё |здесь |за|мер|ло |до |ут|ра.",
          "Ес|ли б |зна|ли |вы, |как |мне |до|ро|ги", "Под|мос|ков|ные |ве|че|ра."}},
        {"japanese", "CP932", "Japanese", "jpn", "さくら",
         {"さ|く|ら |さ|く|ら", "野|山|も |里|も", "見|わ|た|す |限|り", "か|す|み|か |雲|か"}},
        {"korean", "EUC-KR", "Korean", "kor", "아리랑",
         {"아|리|랑 |아|리|랑 |아|라|리|요", "아|리|랑 |고|개|로 |넘|어|간|다", "나|를 |버|리|고 |가|시|는 |님|은",
          "십|리|도 |못|가|서 |발|병|난|다"}},
        {"chinese", "GBK", "Chinese", "chi_sim", "月亮代表我的心",
         {"你|问|我|爱|你|有|多|深", "我|爱|你|有|几|分", "我|的|情|也|真", "我|的|爱|也|真", "月|亮|代|表|我|的|心"}},
        {"thai", "TIS-620", "Thai", "tha", "ลอยกระทง",
         {"วัน|เพ็ญ|เดือน|สิบ|สอง", "น้ำ|ก็|นอง|เต็ม|ตลิ่ง", "เรา|ทั้ง|หลาย|ชาย|หญิง", "สนุก|กัน|จริง|วัน|ลอย|กระทง"}},
        {"polish", "CP1250", "Polish", "pol", "Szła dzieweczka",
         {"Szła |dzie|wecz|ka |do |la|secz|ka,", "Do |zie|lo|ne|go, |do |zie|lo|ne|go,",
          "Na|pot|ka|ła |my|śli|wecz|ka,", "Bar|dzo |szwar|ne|go, |bar|dzo |szwar|ne|go."}},
        {"arabic", "UTF-8", "Arabic", "ara", "زوروني",
         {"زو|رو|ني |كل |سنة |مرة", "حرا|م |تنسو|ني |بالمر|ة", "يا |حبي|بي |زوروني", "كل |سنة |مرة"}},
    };
    return songs;
}

std::string encodeas(const std::string& utf8, const std::string& enc) {
    if (enc == "UTF-8") return utf8;
    iconv_t cd = iconv_open(enc.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // The output buffer allows four bytes per input byte plus 16. A conversion needing more makes
    // iconv return -1, which gives an empty result.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t il = utf8.size(), ol = out.size();
    char* o = out.data();
    size_t r = iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    // iconv also returns -1 when a character has no counterpart in the target code page.
    if (r == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - ol);
    return out;
}

namespace {
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> v;
    size_t a = 0;
    // The piece after the last '|' is always kept, so a line without '|' is one piece. For
    // example, "a|b |c" gives "a", "b " and "c".
    for (size_t b; (b = line.find('|', a)) != std::string::npos; a = b + 1) v.push_back(line.substr(a, b - a));
    v.push_back(line.substr(a));
    return v;
}
}  // namespace

std::vector<std::string> worldlines(const Cworldsong& s) {
    std::vector<std::string> out;
    for (const char* l : s.lines) {
        std::string t;
        for (const auto& y : split(l)) t += y;
        out.push_back(t);
    }
    return out;
}

std::vector<uint8_t> worldbytes(const Cworldsong& s) {
    // 480 ticks per quarter at 500000 µs per quarter makes one tick about 1.04 ms.
    Cmidiwriter w(480);
    w.track();
    w.text(0, "@KMIDI KARAOKE FILE");
    w.text(0, "@T" + encodeas(s.title, s.encoding));
    w.tempo(0, 500000);
    w.endtrack();
    w.track();
    w.program(0, 0, 0);
    // The first syllable comes 960 ticks in, which is one second.
    uint32_t delta = 960;
    int key = 60;
    bool first = true;
    for (const char* l : s.lines) {
        bool start = true;
        for (const auto& y : split(l)) {
            // The song's first syllable gets a backslash and each later line's first syllable a
            // slash, the karaoke marks for a new paragraph and a new line.
            std::string t = (start ? (first ? "\\" : "/") : "") + encodeas(y, s.encoding);
            w.text(delta, t);
            w.noteon(0, 0, static_cast<uint8_t>(key), 100);
            // Text and note on share a tick, and note off follows 360 ticks later. The next
            // syllable comes 120 ticks after that, so syllables within a line sit 480 ticks (one
            // quarter) apart.
            w.noteoff(360, 0, static_cast<uint8_t>(key));
            // Keys climb by two from 60 to 72, then start again at 60.
            key = key >= 72 ? 60 : key + 2;
            delta = 120;
            start = first = false;
        }
        // A new line starts 600 ticks after the previous note off, 960 ticks after the last
        // syllable's note on.
        delta = 600;
    }
    w.endtrack(480);
    return w.bytes();
}
