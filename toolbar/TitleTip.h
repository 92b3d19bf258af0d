#pragma once

#include <memory>

class QWindow;

// The toolbar's title tip: a top-most popup tool window that the host creates hidden. Nothing shows it;
// the buttons have no tooltips. Not a window until Create() is called, so a toolbar can be made without one.
class CTitleTip {
  public:
    CTitleTip();
    ~CTitleTip();
    CTitleTip(const CTitleTip&) = delete;
    CTitleTip& operator=(const CTitleTip&) = delete;

    // Creates the hidden window (object name "ZTitleTip"), transient for pParentWnd, which takes its input.
    // False when it exists already.
    bool Create(QWindow* pParentWnd);
    void DestroyWindow();
    QWindow* GetWindow() const { return m_pWnd.get(); }

  private:
    std::unique_ptr<QWindow> m_pWnd;
};
