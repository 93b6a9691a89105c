/* ZorvQRX public C interface: the export macro.
 *
 * Every function and data object of the public headers is declared with
 * ZORVQRX_API. The library exports only what carries this attribute: its
 * linker export list is made from these declarations. */
#ifndef ZORVQRX_EXPORT_H
#define ZORVQRX_EXPORT_H

#ifndef ZORVQRX_API
#define ZORVQRX_API __attribute__((visibility("default")))
#endif

#endif /* ZORVQRX_EXPORT_H */
