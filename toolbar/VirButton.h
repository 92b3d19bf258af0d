#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <memory>

#include "model/Rect.h"

// Look states of a button; 1 is not used.
enum { VBS_NORMAL = 0, VBS_PRESSED = 2, VBS_SELECTED = 3, VBS_DIMMED = 4 };

class CVirToolBar;

// One self-drawn button of a CVirToolBar: a rectangle of the host's client area (left and top edges
// inside, right and bottom outside), drawn into the host's composed picture. Without images it is a
// translucent rectangle, coloured by its look state, with a blue border and its caption as blue glyph
// outlines; with m_pImage it draws its images instead. Mouse operations return true when the event belongs
// to the button, which stops the toolbar from offering it further.
class CVirButton {
  public:
    VRect m_rect;
    QString m_strText = QStringLiteral("button");
    std::unique_ptr<QImage> m_pImage, m_pImageSelected, m_pImagePressed, m_pImageDimmed;
    int m_nID = 0;
    int m_nState = VBS_NORMAL;
    bool m_bPressed = false;  // a press began here and has not yet ended in a click
    bool m_bVisible = true;   // hidden: not drawn, deaf to the mouse
    bool m_bEnabled = true;   // disabled: drawn and hovered, but ignores presses and releases
    int m_nImageIndex = 0;    // handed to the owner's image providers
    CVirToolBar* m_pOwner = nullptr;

    CVirButton() = default;
    CVirButton(const CVirButton&) = delete;
    CVirButton& operator=(const CVirButton&) = delete;
    virtual ~CVirButton();

    virtual void Draw(QPainter& g);
    virtual bool OnLButtonDown(int x, int y);
    virtual bool OnMouseMove(int x, int y);
    virtual bool OnLButtonUp(int x, int y);
    virtual bool HitTest(int x, int y);
    // Replaces all four images; a path that names no readable image leaves its image null.
    virtual void LoadImages(const QString& image, const QString& pressed, const QString& selected,
                            const QString& dimmed);
};

// Fill colour of the vector look for a state; false for a value that is not a look state.
bool ButtonFillColour(int nState, QRgb* argb);

constexpr QRgb kButtonOutlineColour = 0xFF0000FF;
constexpr float kButtonCaptionEmPx = 12.0f;
