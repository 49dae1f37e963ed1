#include "props/propmid.h"

#include <algorithm>

#include "base/limits.h"
#include "base/textenc.h"
#include "midi/midfil.h"
#include "midi/songtags.h"
#include "midi/songtime.h"

std::vector<Cpropfield> Cmidprops::fields() const {
    return {
        {"File:", file},          {"Media length:", length}, {"Copyright:", copyright},
        {"FileType:", filetype},  {"Version:", version},     {"Information:", info},
        {"Language:", language},  {"Title 1:", title[0]},    {"Title 2:", title[1]},
        {"Title 3:", title[2]},   {"Song title:", songtitle}, {"Artist:", artist},
        {"Encoding:", encoding},
    };
}

Cmidprops propmid(const Cmidfil* song) {
    Cmidprops pr;
    if (!song) return pr;
    pr.empty = false;
    pr.file = song->path;
    pr.encoding = song->textenc;

    auto text = [](const uint8_t* d, size_t n) {
        return decodetext(reinterpret_cast<const char*>(d), std::min<size_t>(n, maxtext));
    };
    int ntitles = 0, nlyrtitles = 0;
    std::string lyrtitle[3];
    for (const auto& t : song->tracks) {
        for (const Cmidev* e = t->head; e; e = e->next) {
            if (e->kind() != evmeta) continue;
            const uint8_t* d = e->data();
            uint32_t len = e->len();
            int type = e->metatyp();
            if (type == metacopyright) {
                pr.copyright = text(d, d ? len : 0);
            } else if (d && type == metatext && d[0] == '@') {
                // A tag of the at sign alone has nothing to show.
                if (len < 2) continue;
                std::string v = text(d + 2, len - 2);
                switch (d[1]) {
                case 'K': pr.filetype = v; break;
                case 'V': pr.version = v; break;
                case 'I': pr.info = v; break;
                case 'L': pr.language = v; break;
                case 'T':
                    if (ntitles < 3) pr.title[ntitles++] = v;
                    break;
                default: break;
                }
            } else if (d && type == metalyric && nlyrtitles < 3) {
                if (std::min<uint32_t>(len, maxtext) > 7) lyrtitle[nlyrtitles++] = text(d, len);
            }
        }
    }
    if (nlyrtitles > 0 && ntitles == 0)
        for (int i = 0; i < 3; ++i) pr.title[i] = lyrtitle[i];

    const Csongtags tags = songtags(*song);
    pr.songtitle = tags.title;
    pr.artist = tags.artist;

    // The length runs to the last event of any kind, end of track included, at the file's own tempos.
    pr.seconds = wholesecs(ticktime(*song, lastevtick(*song)));
    pr.length = lentext(pr.seconds);
    return pr;
}
