// The program's built-in pictures, drawn in code so that they scale cleanly and need no files:
// the backgrounds of the built-in looks, the volume meter, the player's state icons and the
// program icon. The same drawings are written as PNG files by the tunora-pictures tool for
// installation and for the example look.
#pragma once

#include <QIcon>
#include <QImage>

#include <cstdint>

// The picture of a resource number (22010 volume meter, 22011 and 22012 backgrounds); a null
// image for an unknown number. scale draws it that many times its design size (rounded to
// whole pixels), sharp at any size: the window's size factor times the screen's pixel ratio.
QImage BuiltInPicture(std::uint32_t resource, double scale = 1.0);

// The state icons (resources 15000 stopped, 15001 playing, 15002 paused) and the program icon.
enum class TStateIcon { Stopped, Playing, Paused };
QImage StateIconImage(TStateIcon state, int size);
QIcon StateIcon(TStateIcon state);
QImage ProgramIconImage(int size);
QIcon ProgramIcon();

// A background in the style of the built-in looks with other colours (the example look).
// strip: the song title's panel; well: the dark panels under bright texts.
QImage DrawBackground(QColor outer, QColor inner, QColor panel, QColor rim, QColor strip,
                      QColor well, double scale = 1.0);
