/* Stands in for a new skerrow executable in the updater tests: a real program for this
   machine that writes how it was started ("argv0 args...") into the file that
   RECORD_START_TO names, through a temporary file so a reader never sees half of it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const char* to = getenv("RECORD_START_TO");
  if (!to) return 1;
  size_t size = strlen(to) + 5;
  char* tmp = malloc(size);
  if (!tmp) return 1;
  snprintf(tmp, size, "%s.tmp", to);
  FILE* f = fopen(tmp, "w");
  if (!f) return 1;
  for (int i = 0; i < argc; ++i) fprintf(f, i ? " %s" : "%s", argv[i]);
  fputc('\n', f);
  if (fclose(f) != 0 || rename(tmp, to) != 0) return 1;
  free(tmp);
  return 0;
}
