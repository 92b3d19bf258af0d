/*
 * Turns mouse events into look states, and look states into pixels, for one button. A press marks
 * the button as pressed; a release over it while that mark stands makes it selected and sends the
 * command. Both have the owner reset its buttons first, then set this button's state, then redraw,
 * because Redraw paints whatever state it finds. Draw chooses the vector or the image look by
 * whether m_pImage is set.
 */
#include "toolbar/VirButton.h"

#include <QPainterPath>

#include "draw/DrawHelpers.h"
#include "toolbar/VirToolBar.h"

// On false, *argb is left as it was, so test the result before using the colour.
bool ButtonFillColour(int nState, QRgb* argb) {
    switch (nState) {
        case VBS_NORMAL:
            *argb = 0x780AE1E1;  // cyan at alpha 120
            return true;
        case VBS_PRESSED:
            *argb = 0x967D7D7D;  // grey at alpha 150
            return true;
        case VBS_SELECTED:
            *argb = 0xC87D7D7D;  // grey at alpha 200
            return true;
        case VBS_DIMMED:
            *argb = 0x7D000000;  // black at alpha 125
            return true;
        default:
            return false;
    }
}

CVirButton::~CVirButton() {
    m_pImage.reset();
    m_pImageSelected.reset();
    m_pImagePressed.reset();
    m_pImageDimmed.reset();
    m_pOwner = nullptr;
}

bool CVirButton::HitTest(int x, int y) { return m_rect.Contains(x, y); }

bool CVirButton::OnLButtonDown(int x, int y) {
    if (!m_bVisible || !m_bEnabled || !HitTest(x, y)) return false;
    // The reset clears this button too, so it must come before the new state is set. Without an
    // owner the press is still taken, but m_bPressed stays false and OnLButtonUp will not take the
    // release.
    if (m_pOwner != nullptr) {
        m_pOwner->ResetButtonStates(m_nID);
        m_nState = VBS_PRESSED;
        m_bPressed = true;
        m_pOwner->Redraw();
    }
    return true;
}

bool CVirButton::OnMouseMove(int x, int y) {
    if (!m_bVisible || !HitTest(x, y)) return false;
    if (m_pOwner != nullptr)
        m_pOwner->OnButtonHover(m_nID, m_strText, (m_rect.left + m_rect.right) / 2,
                                (m_rect.top + m_rect.bottom) / 2, m_rect);
    return true;
}

bool CVirButton::OnLButtonUp(int x, int y) {
    // m_bPressed has to be tested here, before the reset below clears it.
    if (!m_bVisible || !m_bEnabled || !HitTest(x, y) || !m_bPressed) return false;
    if (m_pOwner != nullptr) {
        CVirToolBar* owner = m_pOwner;
        const int id = m_nID;
        owner->ResetButtonStates(id);
        m_nState = VBS_SELECTED;
        m_bPressed = false;
        owner->Redraw();             // the selected look is on screen before the command runs
        owner->OnButtonCommand(id);  // may remove this button: nothing of it is touched afterwards
    }
    return true;
}

void CVirButton::Draw(QPainter& g) {
    if (!m_bVisible) return;
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    const int w = m_rect.Width();
    const int h = m_rect.Height();

    // While m_pImage is null the other three images are ignored. A state unknown to
    // ButtonFillColour, such as 1, then draws nothing.
    if (!m_pImage) {
        QRgb fill = 0;
        if (ButtonFillColour(m_nState, &fill)) {
            QPainterPath glyphs;
            AddTextToPath(glyphs, m_strText, m_rect, true, kButtonCaptionEmPx);
            // The rectangle only is filled; the glyphs stay hollow outlines over the fill.
            FillRect(g, fill, m_rect);
            if (w > 0 && h > 0) StrokeRect(g, kButtonOutlineColour, m_rect.left, m_rect.top, w, h);
            if (!glyphs.isEmpty()) StrokePath(g, kButtonOutlineColour, glyphs, 1.0);
        }
        g.restore();
        return;
    }

    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Stretches an image over the rectangle and skips null or empty ones, so provider results can
    // be passed in unchecked.
    auto drawScaled = [&](const QImage* image, int extraWidth) {
        if (image != nullptr && !image->isNull())
            g.drawImage(QRectF(m_rect.left, m_rect.top, w + extraWidth, h), *image);
    };
    const QImage* own = nullptr;
    const QImage* provided = nullptr;
    switch (m_nState) {
        case VBS_NORMAL:
            // The owner's image lies underneath and shows through where the button's own is
            // transparent.
            if (m_pOwner != nullptr) drawScaled(m_pOwner->GetNormalImage(m_nImageIndex), 0);
            drawScaled(m_pImage.get(), 0);
            break;
        case VBS_PRESSED:
        case VBS_SELECTED:
        case VBS_DIMMED:
            if (m_nState == VBS_PRESSED) {
                own = m_pImagePressed.get();
                if (own == nullptr && m_pOwner != nullptr)
                    provided = m_pOwner->GetPressedImage(m_nImageIndex);
            } else if (m_nState == VBS_SELECTED) {
                own = m_pImageSelected.get();
                if (own == nullptr && m_pOwner != nullptr)
                    provided = m_pOwner->GetSelectedImage(m_nImageIndex);
            } else {
                own = m_pImageDimmed.get();
                if (own == nullptr && m_pOwner != nullptr) provided = m_pOwner->GetDimmedImage(m_nImageIndex);
            }
            if (own != nullptr) {
                drawScaled(own, 0);  // the button's own state image stands alone
            } else {
                // The owner's state image is drawn one unit wider than the rectangle (40 becomes
                // 41), with the normal image over it.
                drawScaled(provided, 1);
                drawScaled(m_pImage.get(), 0);
            }
            break;
        default:
            break;
    }
    g.restore();
}

// If only the first path fails to load, m_pImage is null and the button falls back to the vector
// look.
void CVirButton::LoadImages(const QString& image, const QString& pressed, const QString& selected,
                            const QString& dimmed) {
    m_pImage.reset();
    m_pImagePressed.reset();
    m_pImageSelected.reset();
    m_pImageDimmed.reset();
    m_pImage = LoadImageFromFile(image);
    m_pImagePressed = LoadImageFromFile(pressed);
    m_pImageSelected = LoadImageFromFile(selected);
    m_pImageDimmed = LoadImageFromFile(dimmed);
}
