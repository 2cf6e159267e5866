// The screen tests' tmux pane, for the installer's terminal tests too.
#include "tests/screen/tmuxpane.cpp"
