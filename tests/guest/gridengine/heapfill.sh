#!/bin/sh
# A user's job script: the probe, under whatever memory the job asked for.
#$ -S /bin/sh
heapfill
