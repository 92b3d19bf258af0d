#pragma once

#include <QLocale>
#include <QString>

// The interface's own texts in its two languages.

// The Chinese texts are for Chinese as used in the PRC only; every other locale gets English.
bool UsesChineseTexts(const QLocale& locale);

struct DialogTexts {
    QString savePicture;
    QString warningCaption;
    QString noFrame;
    QString unsupportedFrame;
    QString waitingForData;  // start-up overlay: a device mode is set but no scan arrives
    QString frameUnplugged;  // start-up overlay: the reader met the disconnect
    QString saveFailedCaption;
    // A frame is plugged in but its node may not be opened: %1 the node, %2 the udev rule's path.
    QString noAccess;
};

const DialogTexts& TextsFor(bool chinese);
