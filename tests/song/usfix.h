// UltraStar songs as collections hold them, in the three dialects found there (fixtures of the
// readers' tests and of the commands that make songs of them).
#pragma once

namespace usfix {

// The old dialect: a BOM, beats counted from each line ("- break newstart"), freestyle, golden and rap
// notes, a "~" note holding a syllable, an audio file named in another case, a tag nobody knows.
inline const char* const relativesong =
    "\xEF\xBB\xBF#TITLE:Sunny Side\r\n#ARTIST:The Testers\r\n#MP3:sunny side.mp3\r\n#COVER:cover.jpg\r\n"
    "#BACKGROUND:missing.jpg\r\n#BPM:300\r\n#GAP:2500\r\n#RELATIVE:YES\r\n#SOMETHINGNEW:kept nowhere\r\n"
    ": 0 4 5 Walk\r\n: 4 4 7  on\r\n* 8 6 9  the\r\n- 16 20\r\n"
    ": 0 3 4 sun\r\n: 3 1 4 ~\r\nF 4 4 0 ny \r\n: 8 2 2 side\r\n- 12 200\r\n"
    "R 0 4 0 Yeah\r\nG 4 4 -3  yeah!\r\nE\r\n: 999 1 1 after the end\r\n";

// Windows-1252 named by #ENCODING, decimal commas, a video with its gap, the tags of a full header.
inline const char* const cp1252song =
    "#ENCODING:CP1252\n#TITLE:Caf\xe9 Ol\xe9\n#ARTIST:Pe\xf1" "a & M\xfcller\n#EDITION:Fiesta Hits\n#GENRE:Latin\n"
    "#YEAR:1999\n#LANGUAGE:Espa\xf1ol\n#CREATOR:Jos\xe9\n#MP3:caf\xe9.mp3\n#VIDEO:caf\xe9.avi\n#VIDEOGAP:1,5\n"
    "#START:2,25\n#END:30500\n#BPM:224,06\n#GAP:1234,5\n"
    ": 0 4 3 Ca\n: 4 4 5 f\xe9\n: 8 8 7  ol\xe9\n- 20\n: 22 4 2 \xbfQu\xe9\n: 26 4 0  pa\n: 30 4 -2 sa?\nE\n";

// A 1.0.0 file in UTF-8: two singers, each with lines of their own, sung partly at once.
inline const char* const duetsong =
    "#VERSION:1.0.0\n#TITLE:Zwei Stimmen\n#ARTIST:Anna & Ben\n#LANGUAGE:German\n#AUDIO:duet.ogg\n"
    "#VOCALS:duet [VOC].ogg\n#INSTRUMENTAL:duet [INSTR].ogg\n#P1:Anna\n#DUETSINGERP2:Ben\n#BPM:400\n#GAP:500\n"
    "P1\n: 0 4 0 Gr\xc3\xbc\n: 4 4 2 \xc3\x9f" "e \n: 8 4 4 aus\n- 14\n: 16 4 0 K\xc3\xb6ln\n"
    "P 2\n: 6 4 5 Hal\n: 10 4 7 lo\n- 16\n* 20 4 9 Stra\xc3\x9f" "e\nE\n";

}  // namespace usfix
