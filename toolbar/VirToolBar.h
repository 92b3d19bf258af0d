#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <memory>
#include <vector>

#include "draw/Present.h"
#include "model/Rect.h"
#include "toolbar/TitleTip.h"
#include "toolbar/VirButton.h"

// A bar of self-drawn buttons for a window without child controls. The host derives from it, routes its
// client-area mouse events to OnLButtonDown / OnMouseMove / OnLButtonUp, overrides Redraw to compose its
// whole picture (DrawButtons first: it lays the background) and OnButtonCommand to act on clicks.
// Events go to the buttons from the last added (topmost) down; buttons are drawn first to last.
class CVirToolBar {
  public:
    CVirToolBar();
    CVirToolBar(const CVirToolBar&) = delete;
    CVirToolBar& operator=(const CVirToolBar&) = delete;
    virtual ~CVirToolBar();

    // Default: compose the bar alone (m_rcHost from the host first) and show it on the host as a
    // layered window. Without a host: nothing.
    virtual void Redraw();
    // Every button of both lists back to VBS_NORMAL and not pressed; nID has no effect.
    virtual void ResetButtonStates(int nID);
    virtual void OnButtonCommand(int nID);
    virtual void OnButtonHover(int nID, QString text, int centerX, int centerY, VRect rect);
    // Images for buttons in image mode, kept by the toolbar; default none.
    virtual const QImage* GetNormalImage(int index);
    virtual const QImage* GetSelectedImage(int index);
    virtual const QImage* GetPressedImage(int index);
    virtual const QImage* GetDimmedImage(int index);
    // Background (white with a one-pixel blue frame on the edges of W x H, or m_pBkImage sliced) and the
    // buttons; W and H are m_rcHost's width and height.
    virtual void DrawButtons(QPainter& g);
    // Everything DrawButtons' pixels depend on, so that a host may keep the picture it drew while the
    // look stays the same. A toolbar or button that draws from more than this must add it here.
    struct Look {
        int width = 0, height = 0;
        bool hasBackground = false;  // m_pBkImage set
        qint64 background = 0;       // its cache key
        bool extraButtons = false;
        struct Button {
            VRect rect;
            QString text;
            int state = 0;
            bool visible = true;
            qint64 images[8] = {};  // own four, then the owner's for the state's index
            friend bool operator==(const Button&, const Button&) = default;
        };
        std::vector<Button> buttons;
        friend bool operator==(const Look&, const Look&) = default;
    };
    virtual Look CurrentLook();
    virtual bool OnLButtonDown(int x, int y);
    virtual bool OnMouseMove(int x, int y);
    virtual bool OnLButtonUp(int x, int y);

    // Appends a new button (caption, rect and id as given, owned by this toolbar); nothing is redrawn.
    CVirButton* AddButton(CVirToolBar* pOwner, const QString& text, int nID, VRect rect);
    // Deletes every button of m_arrButtons, first to last; m_arrExtraButtons stays. Nothing is redrawn.
    void RemoveAllButtons();

    std::vector<std::unique_ptr<CVirButton>> m_arrButtons, m_arrExtraButtons;
    CTitleTip m_titleTip;
    CPresentTarget* m_pHostWnd = nullptr;
    std::unique_ptr<QImage> m_pBkImage;  // optional background, drawn sliced instead of white and frame
    VRect m_rcHost;                      // host window on screen, frame included; refreshed by Redraw

  private:
    template <typename Offer>
    bool OfferTopDown(Offer offer);
};

constexpr QRgb kToolBarBackground = 0xFFFFFFFF;
constexpr QRgb kToolBarFrame = 0xFF0000FF;
