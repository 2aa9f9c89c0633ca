#!/bin/sh
# The demo's "call-centre client": it only says hello and leaves a log line.
echo "$(date '+%H:%M:%S') Korvane Tessup CRM client started in $PWD" >> crm-client.log
echo "  >> CRM client: started (see crm-client.log in the work folder)"
