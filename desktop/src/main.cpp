// The process entry. Start-up and the window arrive with their own modules.
int main() { return 0; }
