/* mingw-w64's own sin, cos, atan2, exp, pow and log run on the x87 unit and
   take two to five times as long as those of the system's C runtime
   (msvcrt.dll, part of every Windows), with arguments far from zero far longer
   still; the engine calls them per sample and per band. Defined here, they
   win over mingw-w64's at link time and forward to the system's. */

extern double (*__imp_sin) (double);
extern double (*__imp_cos) (double);
extern double (*__imp_atan2) (double, double);
extern double (*__imp_exp) (double);
extern double (*__imp_pow) (double, double);
extern double (*__imp_log) (double);
extern float (*__imp_sinf) (float);
extern float (*__imp_cosf) (float);
long double sinl (long double);
long double cosl (long double);

double sin (double x) { return __imp_sin (x); }
double cos (double x) { return __imp_cos (x); }
double atan2 (double y, double x) { return __imp_atan2 (y, x); }
double exp (double x) { return __imp_exp (x); }
double pow (double x, double y) { return __imp_pow (x, y); }
double log (double x) { return __imp_log (x); }

/* GCC joins a sine and a cosine of one argument into one call of these; all
   three stand here, since mingw-w64 defines them together. */
void sincos (double x, double* s, double* c)
{
    *s = __imp_sin (x);
    *c = __imp_cos (x);
}

void sincosf (float x, float* s, float* c)
{
    *s = __imp_sinf (x);
    *c = __imp_cosf (x);
}

void sincosl (long double x, long double* s, long double* c)
{
    *s = sinl (x);
    *c = cosl (x);
}
