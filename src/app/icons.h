// Our own toolbar images and program icon, drawn in code so that no image files need to be found at run time.
#pragma once
#include <QIcon>
#include <QPixmap>

enum toolimg {
    imgopen, imgmidic, imgplayer, imgrecord, imgaumix, imgavi, imgmp3, imgmpeg,
    imgoptions, imgeffects, imgmidimix, imghelp, nimg
};

QIcon toolicon(toolimg which);
QIcon appicon();
QPixmap apppixmap(int size);
