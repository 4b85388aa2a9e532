// Control ids of the options dialog, shared by its template and its procedure.
#pragma once

#define IDC_SPREAD_WIDTH 100
#define IDC_SPREAD_WIDTH_SCROLL 102
#define IDC_SPREAD_HEIGHT 103
#define IDC_SPREAD_HEIGHT_SCROLL 104
