// The program's one application object; the framework supplies main().
#include "app/inspection_app.h"

CInspectionApp theApp;
