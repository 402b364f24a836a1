#pragma once
// Dialogs: a window of class WC_DIALOG built from a template, whose procedure is the dialog
// manager's. It calls the dialog procedure first; a procedure that answers TRUE has handled
// the message and the result is DWLP_MSGRESULT (the brush itself for WM_CTLCOLORSTATIC, the
// answer itself for WM_INITDIALOG), FALSE leaves the message to the default handling.
#include "platform/win32/Controls.h"
#include "platform/win32/Resources.h"
#include "platform/win32/Window.h"

constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;

// Builds the dialog of the module's template (MAKEINTRESOURCEA(id)) under hWndParent (a child
// with WS_CHILD, else top-level), every control of the template in order, then sends
// WM_INITDIALOG (wParam the first control with WS_TABSTOP, lParam dwInitParam); when that
// answers TRUE the control gets the focus. A template with WS_VISIBLE is shown after it.
// Null with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such template.
TMV_RUNTIME_API HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
TMV_RUNTIME_API HWND CreateDialogIndirectParamA(HINSTANCE hInstance, const DialogTemplate* lpTemplate, HWND hWndParent,
                                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The window procedure of every dialog (what GWLP_WNDPROC holds until a program changes it).
TMV_RUNTIME_API LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// A template's size in pixels (MapDialogRect of its width and height).
TMV_RUNTIME_API BOOL GetDialogTemplateSize(HINSTANCE hInstance, LPCSTR lpTemplateName, SIZE* size);

// The first direct child with the identifier; null with ERROR_CONTROL_ID_NOT_FOUND.
TMV_RUNTIME_API HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
// A child's control identifier (0 for a top-level window or one created without).
TMV_RUNTIME_API int GetDlgCtrlID(HWND hWnd);
TMV_RUNTIME_API LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
TMV_RUNTIME_API BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
TMV_RUNTIME_API UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
// The number as text: signed or unsigned.
TMV_RUNTIME_API BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// The control's text read as a number: leading spaces skipped, then (signed only) one '-',
// then decimal digits up to the first other character. *lpTranslated FALSE and 0 returned
// when no digit is there or the number is outside the type (INT or UINT); TRUE otherwise.
TMV_RUNTIME_API UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
TMV_RUNTIME_API BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
TMV_RUNTIME_API UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks nIDCheckButton and unchecks every other button whose identifier is in the range.
TMV_RUNTIME_API BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
