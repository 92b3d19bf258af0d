#pragma once

#include <QString>

class QPainter;

// The text shown over the chart once the start-up period is over, as hollow blue letters centred in the
// middle half of the window. An empty text leaves the picture unchanged; the window chooses the text.
void DrawStartupOverlay(QPainter& g, const QString& text);
