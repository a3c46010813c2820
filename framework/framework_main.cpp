// The program's entry point belongs to the framework; the program supplies the application object.
#include "framework/win_app.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
