zovHistoryPage(location.search);
