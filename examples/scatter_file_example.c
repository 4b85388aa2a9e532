/* Scatters a picture file twice, as vl-dren would with its defaults: once
   from file to file, once from its bytes in memory into bytes in memory,
   written to a second file. Prints each call's outcome and final state.
   Usage: scatter_file_example INPUT FILE_OUTPUT MEMORY_OUTPUT FORMAT */
#include <stdio.h>
#include <stdlib.h>

#include <vl_dren.h>

static void* read_whole(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) {
        return NULL;
    }
    long length = ftell(file);
    void* bytes = length >= 0 ? malloc((size_t)length + 1) : NULL;
    if (bytes != NULL && (fseek(file, 0, SEEK_SET) != 0 || fread(bytes, 1, (size_t)length, file) != (size_t)length)) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    *size = (size_t)length;
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: scatter_file_example INPUT FILE_OUTPUT MEMORY_OUTPUT FORMAT\n");
        return 2;
    }
    vl_dren_file_options options;
    vl_dren_file_options_init(&options);
    vl_dren_file_result result;

    int status = vl_dren_scatter_file(argv[1], argv[2], &options, &result);
    printf("file: %s, state %u%s%s\n", vl_dren_error_message(status), (unsigned)result.final_state,
           result.message[0] != '\0' ? ": " : "", result.message);

    size_t size = 0;
    void* input = read_whole(argv[1], &size);
    if (input == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    void* output = NULL;
    size_t output_size = 0;
    int memory = vl_dren_scatter_memory(input, size, argv[4], &options, &output, &output_size, &result);
    free(input);
    printf("memory: %s, state %u%s%s\n", vl_dren_error_message(memory), (unsigned)result.final_state,
           result.message[0] != '\0' ? ": " : "", result.message);
    if (memory == VL_DREN_OK) {
        FILE* file = fopen(argv[3], "wb");
        if (file == NULL || fwrite(output, 1, output_size, file) != output_size || fclose(file) != 0) {
            fprintf(stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
    }
    vl_dren_free(output);
    return status == VL_DREN_OK && memory == VL_DREN_OK ? 0 : 1;
}
