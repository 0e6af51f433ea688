#ifndef TARVEX_LINK_REGISTERS_H
#define TARVEX_LINK_REGISTERS_H

class Connection;

// The register commands (0x2C) as every sender uses them: INFO line with the
// operation name, ERROR on failure; the value is left untouched on failure.
int readRegister(Connection* conn, unsigned int address, unsigned int* value);
int writeRegister(Connection* conn, unsigned int address, unsigned int value);

#endif
