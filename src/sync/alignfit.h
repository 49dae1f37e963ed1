// Made by bench/sync/fit.py from 27 karaoke songs whose syllables sit on their melody's notes;
// what the authors did with each note, against its features. Do not edit: run the script again.
#pragma once

namespace alignfit {

enum kind { line, para, word, wordpause, syl, last, melisma, skipfirst, skipmore, edge, nkinds };

constexpr double restedges[] = {0.05, 0.3, 0.7, 1.5, 3.0};
constexpr double heldedges[] = {1.3, 2.5};
constexpr double ownedges[] = {0.6, 1.5};

// -log P(kind)
constexpr double prior[nkinds] = {2.309, 3.526, 0.690, 3.726, 1.835, 2.054, 3.100, 5.468, 5.627, 5.330};
// -log P(rest bin | kind)
constexpr double rest[nkinds][6] = {
    {1.786, 2.653, 2.552, 1.486, 1.628, 1.342},  // line
    {1.727, 3.605, 3.034, 1.727, 2.673, 0.693},  // para
    {0.719, 1.624, 1.512, 2.616, 4.138, 5.106},  // word
    {0.928, 1.928, 1.627, 1.964, 2.927, 2.675},  // wordpause
    {0.705, 1.564, 1.432, 2.979, 5.456, 5.908},  // syl
    {0.713, 1.451, 1.593, 2.807, 4.927, 5.438},  // last
    {0.136, 2.450, 4.028, 4.028, 6.593, 5.494},  // melisma
    {2.079, 4.277, 1.879, 1.569, 2.079, 0.981},  // skipfirst
    {0.235, 2.518, 3.029, 3.029, 4.127, 4.127},  // skipmore
    {0.436, 4.407, 3.308, 3.308, 2.797, 1.574},  // edge
};
// -log P(held bin | kind)
constexpr double held[nkinds][3] = {
    {0.931, 1.096, 1.303},  // line
    {1.200, 1.200, 0.922},  // para
    {0.193, 1.949, 3.403},  // word
    {0.547, 1.729, 1.410},  // wordpause
    {0.207, 1.859, 3.458},  // syl
    {0.276, 1.591, 3.290},  // last
    {0.197, 2.123, 2.828},  // melisma
    {0.938, 1.099, 1.290},  // skipfirst
    {0.271, 1.680, 2.979},  // skipmore
    {0.292, 1.536, 3.271},  // edge
};
// -log P(beat bin | kind)
constexpr double beat[nkinds][5] = {
    {1.474, 1.474, 1.163, 2.047, 2.298},  // line
    {1.388, 1.702, 1.164, 2.276, 1.877},  // para
    {1.533, 1.555, 1.222, 1.718, 2.314},  // word
    {1.315, 1.207, 1.374, 2.358, 2.472},  // wordpause
    {1.921, 2.088, 1.015, 1.363, 2.194},  // syl
    {1.438, 1.626, 1.132, 1.851, 2.447},  // last
    {2.549, 2.081, 1.115, 1.361, 1.548},  // melisma
    {1.555, 2.653, 1.698, 1.318, 1.318},  // skipfirst
    {1.403, 1.546, 1.546, 1.713, 1.914},  // skipmore
    {1.997, 1.686, 1.350, 1.350, 1.829},  // edge
};
// -log P(step bin | kind)
constexpr double step[nkinds][4] = {
    {1.028, 1.530, 1.468, 1.633},  // line
    {1.306, 1.550, 1.370, 1.337},  // para
    {0.919, 1.032, 1.632, 3.019},  // word
    {0.714, 1.170, 1.996, 2.747},  // wordpause
    {0.919, 0.907, 1.840, 3.258},  // syl
    {1.259, 0.718, 1.661, 3.265},  // last
    {2.058, 0.374, 1.828, 3.757},  // melisma
    {1.540, 1.851, 0.881, 1.540},  // skipfirst
    {1.897, 0.244, 2.996, 4.094},  // skipmore
    {1.984, 0.886, 1.247, 1.817},  // edge
};
// -log P(own bin | kind)
constexpr double own[nkinds][3] = {
    {1.552, 0.438, 1.945},  // line
    {1.288, 0.539, 1.959},  // para
    {1.752, 0.411, 1.808},  // word
    {1.475, 0.422, 2.157},  // wordpause
    {1.711, 0.427, 1.791},  // syl
    {3.080, 0.902, 0.601},  // last
    {1.369, 0.769, 1.266},  // melisma
    {0.302, 2.037, 2.037},  // skipfirst
    {1.369, 0.942, 1.033},  // skipmore
    {1.661, 0.563, 1.425},  // edge
};
// -log P(after bin | kind)
constexpr double after[nkinds][6] = {
    {0.743, 1.443, 1.603, 2.653, 4.672, 4.982},  // line
    {0.517, 1.616, 1.965, 3.462, 3.605, 5.071},  // para
    {0.674, 1.599, 1.584, 2.723, 4.423, 5.191},  // word
    {0.658, 1.928, 1.337, 2.752, 4.873, 5.971},  // wordpause
    {0.883, 1.594, 1.336, 2.412, 4.140, 4.190},  // syl
    {1.506, 2.631, 2.791, 1.602, 1.858, 1.247},  // last
    {0.522, 2.743, 2.174, 2.450, 3.038, 2.359},  // melisma
    {0.345, 2.667, 2.667, 4.277, 2.667, 2.667},  // skipfirst
    {0.516, 3.029, 4.127, 2.518, 3.029, 1.562},  // skipmore
    {0.399, 4.407, 4.407, 4.407, 3.308, 1.362},  // edge
};

}  // namespace alignfit
