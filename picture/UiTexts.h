#pragma once

#include <QLocale>
#include <QString>
#include <vector>

#include "chart/FindingMarks.h"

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
    QString findingsButton;  // the engineering mode's switch for the findings line and marks
};

const DialogTexts& TextsFor(bool chinese);

// What the window and the probe tell when the search met a frame whose node (hidraw path) the user may
// not open: the node, the udev rule's path for this build and how to make it take effect.
QString NoAccessMessage(bool chinese, const QString& node);

// The window's findings line: "Findings: " and the most important findings, at most two, each with what to
// do ("dead channel X0 5: replace the board"), and how many more the marks show; before the first look at
// the scans has ended (looked false) that the scans are being looked at; "no finding" when there is none.
// The most important first: a board missing or dead, then a dead channel, a lowered run, a flickering
// channel, ambient light, lost reports (what hides the most of the frame first).
QString FindingsLine(bool chinese, const std::vector<ChartFinding>& findings, bool looked);
