/*
 * Keeps two button lists, paints them into one picture for the host and passes mouse events to
 * them. Drawing, resetting and CurrentLook walk m_arrButtons first and m_arrExtraButtons second,
 * each forwards; events take the lists in the same order but each one backwards. Redraw must
 * refresh m_rcHost before DrawButtons, which takes its size from it.
 */
#include "toolbar/VirToolBar.h"

#include "draw/DrawHelpers.h"

CVirToolBar::CVirToolBar() = default;

CVirToolBar::~CVirToolBar() {
    m_pBkImage.reset();
    RemoveAllButtons();
    // RemoveAllButtons leaves this list alone, so it is emptied separately.
    for (auto& button : m_arrExtraButtons) button.reset();
    m_arrExtraButtons.clear();
    m_titleTip.DestroyWindow();
}

void CVirToolBar::Redraw() {
    if (m_pHostWnd == nullptr) return;
    m_rcHost = m_pHostWnd->GetWindowRect();
    QImage picture = NewPicture(m_rcHost.Width(), m_rcHost.Height());
    // A null picture is not painted but is still handed to the host. The block ends the painter
    // before the picture is passed on.
    if (!picture.isNull()) {
        QPainter g(&picture);
        DrawButtons(g);
    }
    m_pHostWnd->UpdateLayered(picture, m_rcHost);
}

void CVirToolBar::ResetButtonStates(int /*nID*/) {
    for (auto* list : {&m_arrButtons, &m_arrExtraButtons})
        for (auto& button : *list) {
            button->m_nState = VBS_NORMAL;
            button->m_bPressed = false;
        }
}

void CVirToolBar::OnButtonCommand(int /*nID*/) {}

void CVirToolBar::OnButtonHover(int /*nID*/, QString /*text*/, int /*centerX*/, int /*centerY*/,
                                VRect /*rect*/) {}

const QImage* CVirToolBar::GetNormalImage(int /*index*/) { return nullptr; }
const QImage* CVirToolBar::GetSelectedImage(int /*index*/) { return nullptr; }
const QImage* CVirToolBar::GetPressedImage(int /*index*/) { return nullptr; }
const QImage* CVirToolBar::GetDimmedImage(int /*index*/) { return nullptr; }

void CVirToolBar::DrawButtons(QPainter& g) {
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    const int W = m_rcHost.Width();
    const int H = m_rcHost.Height();
    if (m_pBkImage) {
        const int a = m_arrExtraButtons.empty() ? 343 : 371;
        DrawImageSliced(g, *m_pBkImage, a, a, H, VRect{0, 0, W, H});
    } else {
        FillRect(g, kToolBarBackground, VRect{0, 0, W, H});
        StrokeRect(g, kToolBarFrame, 0, 0, W - 1, H - 1);
    }
    for (auto* list : {&m_arrButtons, &m_arrExtraButtons})
        for (auto& button : *list) button->Draw(g);
    g.restore();
}

// Reads m_rcHost as it stands, so a caller comparing looks must refresh it first.
CVirToolBar::Look CVirToolBar::CurrentLook() {
    Look look;
    look.width = m_rcHost.Width();
    look.height = m_rcHost.Height();
    // The cache key stands for an image's content without comparing pixels; 0 means null or empty.
    auto key = [](const QImage* image) {
        return image != nullptr && !image->isNull() ? image->cacheKey() : 0;
    };
    // Kept apart from the key: an empty m_pBkImage has key 0, like none at all, yet DrawButtons
    // still skips the white fill and frame for it.
    look.hasBackground = m_pBkImage != nullptr;
    look.background = key(m_pBkImage.get());
    // The button vector does not tell the lists apart. One button gives the same entry from either
    // list, but DrawButtons slices the background with 343 or 371.
    look.extraButtons = !m_arrExtraButtons.empty();
    for (auto* list : {&m_arrButtons, &m_arrExtraButtons})
        for (auto& button : *list) {
            Look::Button b;
            b.rect = button->m_rect;
            b.text = button->m_strText;
            b.state = button->m_nState;
            b.visible = button->m_bVisible;
            const CVirButton& c = *button;
            const QImage* own[] = {c.m_pImage.get(), c.m_pImagePressed.get(), c.m_pImageSelected.get(),
                                   c.m_pImageDimmed.get()};
            for (int i = 0; i < 4; ++i) b.images[i] = key(own[i]);
            if (c.m_pOwner != nullptr) {
                const int n = c.m_nImageIndex;
                b.images[4] = key(c.m_pOwner->GetNormalImage(n));
                b.images[5] = key(c.m_pOwner->GetPressedImage(n));
                b.images[6] = key(c.m_pOwner->GetSelectedImage(n));
                b.images[7] = key(c.m_pOwner->GetDimmedImage(n));
            }
            look.buttons.push_back(std::move(b));
        }
    return look;
}

template <typename Offer>
bool CVirToolBar::OfferTopDown(Offer offer) {
    // Stop at the first taker: its handler may have changed the lists (a command can remove buttons).
    for (auto* list : {&m_arrButtons, &m_arrExtraButtons})
        for (size_t i = list->size(); i-- > 0;)
            if (offer(*(*list)[i])) return true;
    return false;
}

bool CVirToolBar::OnLButtonDown(int x, int y) {
    return OfferTopDown([&](CVirButton& b) { return b.OnLButtonDown(x, y); });
}

bool CVirToolBar::OnMouseMove(int x, int y) {
    return OfferTopDown([&](CVirButton& b) { return b.OnMouseMove(x, y); });
}

bool CVirToolBar::OnLButtonUp(int x, int y) {
    return OfferTopDown([&](CVirButton& b) { return b.OnLButtonUp(x, y); });
}

CVirButton* CVirToolBar::AddButton(CVirToolBar* pOwner, const QString& text, int nID, VRect rect) {
    auto button = std::make_unique<CVirButton>();
    button->m_strText = text.isNull() ? QString(QLatin1String("")) : text;
    button->m_rect = rect;
    button->m_nID = nID;
    button->m_pOwner = pOwner;
    m_arrButtons.push_back(std::move(button));
    // The button lives on the heap, so this pointer survives growth of the vector, but not
    // RemoveAllButtons.
    return m_arrButtons.back().get();
}

void CVirToolBar::RemoveAllButtons() {
    // Resetting one by one fixes the order of deletion, which clear() alone does not promise.
    for (auto& button : m_arrButtons) button.reset();
    m_arrButtons.clear();
    m_arrButtons.shrink_to_fit();
}
