/*
 * Owns a toolbar's tip window: Create makes it once, hidden, and refuses while it exists;
 * DestroyWindow, which the destructor also calls, drops it, after which Create works again.
 */
#include "toolbar/TitleTip.h"

#include <QSurfaceFormat>
#include <QWindow>

CTitleTip::CTitleTip() = default;

CTitleTip::~CTitleTip() { DestroyWindow(); }

bool CTitleTip::Create(QWindow* pParentWnd) {
    if (m_pWnd) return false;
    m_pWnd = std::make_unique<QWindow>();
    m_pWnd->setObjectName(QStringLiteral("ZTitleTip"));
    m_pWnd->setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                     Qt::WindowDoesNotAcceptFocus);
    // Set before create(), because the platform window takes its format from here.
    QSurfaceFormat format = m_pWnd->format();
    format.setAlphaBufferSize(8);  // translucent per pixel, like the bar it belongs to
    m_pWnd->setFormat(format);
    m_pWnd->setTransientParent(pParentWnd);
    m_pWnd->create();  // the platform window exists, hidden
    return true;
}

void CTitleTip::DestroyWindow() { m_pWnd.reset(); }
