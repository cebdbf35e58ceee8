// The property-page contract between a control and the frame that shows
// its pages: a control names its pages' class ids (ISpecifyPropertyPages),
// each page edits the objects it is given and tells its site when it has
// changes (IPropertyPageSite::OnStatusChange), and the frame asks it to
// apply them. The shapes are the standard interfaces'; window handles are
// opaque here, and a page's own face is what our dialog layer shows.
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct SIZE {
    LONG cx = 0, cy = 0;
};
struct MSG;

// Counted array of GUIDs; the callee allocates pElems with CoTaskMemAlloc.
struct CAUUID {
    ULONG cElems = 0;
    GUID* pElems = nullptr;
};

// What a page says of itself; its strings are the caller's (CoTaskMemFree).
struct PROPPAGEINFO {
    ULONG cb = sizeof(PROPPAGEINFO);
    LPOLESTR pszTitle = nullptr;
    SIZE size;
    LPOLESTR pszDocString = nullptr;
    LPOLESTR pszHelpFile = nullptr;
    DWORD dwHelpContext = 0;
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x01;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x02;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x04;

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pPages) = 0;
};
VEMO_DEFINE_IID(ISpecifyPropertyPages, "B196B28B-BAB4-101A-B69C-00AA00341D07");

struct IPropertyPageSite : IUnknown {
    virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT GetLocaleID(LCID* pLocaleID) = 0;
    virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};
VEMO_DEFINE_IID(IPropertyPageSite, "B196B28C-BAB4-101A-B69C-00AA00341D07");

struct IPropertyPage : IUnknown {
    virtual HRESULT SetPageSite(IPropertyPageSite* pPageSite) = 0;
    virtual HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    virtual HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    virtual HRESULT Show(UINT nCmdShow) = 0;
    virtual HRESULT Move(const RECT* pRect) = 0;
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR pszHelpDir) = 0;
    virtual HRESULT TranslateAccelerator(MSG* pMsg) = 0;
};
VEMO_DEFINE_IID(IPropertyPage, "B196B28D-BAB4-101A-B69C-00AA00341D07");
