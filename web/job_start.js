// qf_job.htm's view of its job, once the page data and the tree are in.
zovJobPage(job, location.search);
