// The sample tables the run-time tests start from: the bays of a
// bicycle-repair workshop and the repairs booked into them, one text that
// runs on SQLite and on PostgreSQL alike.
#ifndef REPAIR_TABLES_H
#define REPAIR_TABLES_H

// Five bays, bay 5 with no repairs on purpose (outer joins, MINUS); nine
// repairs, riders' names up to the column's full 12 characters, money with
// cents, and a parts charge that is NULL (none known yet), 0 or an amount;
// in bay 4 no repair costs more than 60.
#define REPAIR_TABLES                                                                      \
  "CREATE TABLE bay (bay_id INTEGER PRIMARY KEY, bay_name VARCHAR(24), stands INTEGER);\n" \
  "CREATE TABLE repair (ticket INTEGER PRIMARY KEY, rider VARCHAR(12), bike VARCHAR(20), " \
  "labour DOUBLE PRECISION, parts DOUBLE PRECISION, bay_id INTEGER);\n"                    \
  "INSERT INTO bay VALUES (1, 'Wheel Truing Stand', 2), (2, 'Drivetrain Corner', 3),\n"    \
  "  (3, 'Suspension Loft', 1), (4, 'Quick Fix Counter', 4), (5, 'Paint Booth', 1);\n"     \
  "INSERT INTO repair VALUES (203, 'Okonkwo', 'gravel bike', 48.5, 12.75, 2),\n"           \
  "  (208, 'Lindqvist', 'tandem', 112.25, NULL, 1),\n"                                     \
  "  (214, 'Haddad', 'folding bike', 36.75, NULL, 4),\n"                                   \
  "  (215, 'Featherstone', 'road bike', 64.25, 89.5, 2),\n"                                \
  "  (221, 'Wu', 'cargo bike', 157.75, 0, 3),\n"                                           \
  "  (230, 'Brannigan', 'fixed gear', 29.5, NULL, 4),\n"                                   \
  "  (236, 'Achterberg', 'touring bike', 93.25, 41.25, 2),\n"                              \
  "  (242, 'Szabo', 'mountain bike', 71.75, NULL, 3),\n"                                   \
  "  (249, 'Pereira', 'city bike', 55.25, NULL, 2);\n"

#endif
