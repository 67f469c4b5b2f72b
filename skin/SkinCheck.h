#pragma once
// Check box and radio button painted entirely by the control; the system
// keeps their checking behaviour (auto check box, auto radio button).
#include "framework/Afx.h"
#include "skin/SkinColor.h"

class cnd_SkinCheckBox : public CButton, public cnd_ISkinColor {
    DECLARE_DYNAMIC(cnd_SkinCheckBox)
public:
    cnd_SkinCheckBox();

    void SetBkColor(COLORREF crBk) override { m_crBk = crBk; }
    void SetTextColor(COLORREF crText) override { m_crText = crText; }

    COLORREF m_crBk = RGB(225, 230, 236);
    COLORREF m_crBoxBorder = RGB(64, 64, 64);
    COLORREF m_crInner = RGB(255, 255, 255);
    COLORREF m_crInnerHover = RGB(220, 170, 0);
    COLORREF m_crBoxFill = RGB(238, 238, 238);
    COLORREF m_crText = RGB(255, 186, 161);
    COLORREF m_crCheck = RGB(70, 148, 1);
    CFont m_font;
    BOOL m_bHover = FALSE;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Paint(HDC hdc);
    void OnPaint();
    LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnMouseLeave();

    DECLARE_MESSAGE_MAP()
};

class cnd_SkinRadioBtn : public CButton, public cnd_ISkinColor {
    DECLARE_DYNAMIC(cnd_SkinRadioBtn)
public:
    cnd_SkinRadioBtn();

    void SetBkColor(COLORREF crBk) override { m_crBk = crBk; }
    void SetTextColor(COLORREF crText) override { m_crText = crText; }

    // The 13 x 13 disc: A ring, B ring edge, C disc, D dot, '.' not drawn.
    static const char* const kDiscPattern[13];

    COLORREF m_crBk = RGB(217, 216, 216);
    COLORREF m_crRing = RGB(81, 110, 140);
    COLORREF m_crRingEdge = RGB(152, 169, 186);
    COLORREF m_crDisc = RGB(255, 255, 255);
    COLORREF m_crDiscHover = RGB(255, 243, 62);
    COLORREF m_crText = RGB(36, 98, 154);
    COLORREF m_crDot = RGB(255, 255, 255);
    COLORREF m_crDotChecked = RGB(77, 182, 78);
    CFont m_font;
    BOOL m_bHover = FALSE;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Paint(HDC hdc);
    void OnPaint();
    LRESULT OnPrintClient(WPARAM wParam, LPARAM lParam);
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnMouseLeave();

    DECLARE_MESSAGE_MAP()
};
