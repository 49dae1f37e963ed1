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
    {1.779, 2.652, 2.551, 1.487, 1.630, 1.344},  // line
    {1.706, 3.600, 3.028, 1.733, 2.698, 0.696},  // para
    {0.719, 1.624, 1.512, 2.617, 4.144, 5.120},  // word
    {0.916, 1.927, 1.626, 1.973, 2.966, 2.702},  // wordpause
    {0.703, 1.564, 1.432, 2.983, 5.532, 6.014},  // syl
    {0.711, 1.451, 1.592, 2.811, 4.982, 5.520},  // last
    {0.133, 2.449, 4.017, 4.066, 8.211, 5.763},  // melisma
    {1.898, 4.212, 1.866, 1.602, 2.173, 1.007},  // skipfirst
    {0.200, 2.504, 2.982, 3.206, 5.745, 5.350},  // skipmore
    {0.403, 4.342, 3.262, 3.485, 2.972, 1.616},  // edge
};
// -log P(held bin | kind)
constexpr double held[nkinds][3] = {
    {0.927, 1.098, 1.306},  // line
    {1.183, 1.206, 0.931},  // para
    {0.193, 1.949, 3.405},  // word
    {0.540, 1.736, 1.423},  // wordpause
    {0.207, 1.860, 3.466},  // syl
    {0.275, 1.593, 3.299},  // last
    {0.195, 2.126, 2.845},  // melisma
    {0.859, 1.138, 1.362},  // skipfirst
    {0.246, 1.724, 3.231},  // skipmore
    {0.272, 1.570, 3.511},  // edge
};
// -log P(beat bin | kind)
constexpr double beat[nkinds][5] = {
    {1.474, 1.474, 1.162, 2.047, 2.301},  // line
    {1.389, 1.702, 1.160, 2.276, 1.884},  // para
    {1.533, 1.555, 1.222, 1.718, 2.315},  // word
    {1.315, 1.208, 1.367, 2.358, 2.486},  // wordpause
    {1.921, 2.088, 1.015, 1.363, 2.196},  // syl
    {1.438, 1.626, 1.131, 1.851, 2.450},  // last
    {2.546, 2.080, 1.113, 1.361, 1.552},  // melisma
    {1.554, 2.635, 1.647, 1.327, 1.351},  // skipfirst
    {1.404, 1.550, 1.498, 1.720, 1.971},  // skipmore
    {1.988, 1.688, 1.322, 1.357, 1.870},  // edge
};
// -log P(step bin | kind)
constexpr double step[nkinds][4] = {
    {1.027, 1.527, 1.469, 1.636},  // line
    {1.301, 1.542, 1.373, 1.346},  // para
    {0.919, 1.031, 1.632, 3.020},  // word
    {0.713, 1.165, 1.998, 2.777},  // wordpause
    {0.918, 0.907, 1.840, 3.265},  // syl
    {1.258, 0.717, 1.661, 3.273},  // last
    {2.048, 0.374, 1.830, 3.796},  // melisma
    {1.493, 1.770, 0.904, 1.609},  // skipfirst
    {1.807, 0.250, 2.979, 5.043},  // skipmore
    {1.907, 0.873, 1.265, 1.889},  // edge
};
// -log P(own bin | kind)
constexpr double own[nkinds][3] = {
    {1.554, 0.437, 1.945},  // line
    {1.294, 0.536, 1.961},  // para
    {1.753, 0.411, 1.808},  // word
    {1.482, 0.420, 2.158},  // wordpause
    {1.712, 0.426, 1.792},  // syl
    {3.081, 0.900, 0.602},  // last
    {1.372, 0.765, 1.269},  // melisma
    {0.344, 1.820, 2.047},  // skipfirst
    {1.417, 0.882, 1.069},  // skipmore
    {1.696, 0.542, 1.447},  // edge
};
// -log P(after bin | kind)
constexpr double after[nkinds][6] = {
    {0.741, 1.443, 1.602, 2.657, 4.727, 5.049},  // line
    {0.511, 1.615, 1.963, 3.494, 3.668, 5.339},  // para
    {0.674, 1.599, 1.584, 2.724, 4.431, 5.207},  // word
    {0.649, 1.927, 1.335, 2.772, 5.184, 7.189},  // wordpause
    {0.882, 1.594, 1.336, 2.414, 4.160, 4.209},  // syl
    {1.502, 2.631, 2.790, 1.603, 1.860, 1.248},  // last
    {0.518, 2.741, 2.173, 2.458, 3.061, 2.369},  // melisma
    {0.311, 2.652, 2.641, 4.932, 2.842, 2.819},  // skipfirst
    {0.469, 3.004, 4.003, 2.619, 3.340, 1.618},  // skipmore
    {0.368, 4.335, 4.283, 5.062, 3.619, 1.396},  // edge
};

}  // namespace alignfit
