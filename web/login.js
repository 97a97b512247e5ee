// The login page: says so when the last login failed.
'use strict';

if (/[?&]failed=1/.test(window.location.search)) document.getElementById('failed').hidden = false;
