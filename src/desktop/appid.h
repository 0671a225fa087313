#pragma once

#include <QString>

// The name the desktop knows kabrino by (reverse domain name): its desktop entry is
// "<id>.desktop" and its software-centre entry "<id>.metainfo.xml". The window, the dock's
// progress and the notifications carry it, so the desktop ties them to that entry.
QString appId();
