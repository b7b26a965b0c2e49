// Process entry: hands the arguments to the start-up driver and returns its
// result as the exit status.
int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
